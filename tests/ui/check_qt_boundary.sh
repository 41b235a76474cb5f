#!/bin/sh
# Fails when a source file outside ui/qt (and the widget tests and the window's benchmarks,
# which drive the windows) includes a Qt header, or when a build file outside ui/qt (and the
# widget tests) names Qt: the engine, the command line and the headless road stay Qt-free.
# Usage: check_qt_boundary.sh PROJECT_ROOT
root=${1:?project root}
cd "$root" || exit 2
status=0

# Build trees (they hold a CMakeCache.txt), the version control folder and the Qt target are
# left out.
sources=$(find . \( -name .git -o -path ./ui/qt -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
  -o -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' -o -name '*.cc' -o -name '*.c' \) \
  -print)
for file in $sources; do
  case $file in ./tests/ui/* | ./bench/ui/*) continue ;; esac
  if grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]Q[A-Za-z]' "$file"; then
    echo "$file: includes a Qt header outside ui/qt" >&2
    status=1
  fi
done

builds=$(find . \( -name .git -o -path ./ui/qt -o -path ./tests/ui -o -exec test -e '{}/CMakeCache.txt' \; \) -prune \
  -o -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print)
for file in $builds; do
  if grep -nE 'Qt[0-9]*::|find_package[[:space:]]*\([[:space:]]*Qt|qt[0-9]*_add_|AUTO(MOC|UIC|RCC)' "$file"; then
    echo "$file: uses Qt outside ui/qt" >&2
    status=1
  fi
done
exit $status

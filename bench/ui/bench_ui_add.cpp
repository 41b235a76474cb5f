// bench_ui_add: how long the main window takes to add what a user adds, against walking the
// same files with stat alone.
//
// usage: bench_ui_add MP3_FOLDER TREE_FOLDER [ROUNDS]
//   MP3_FOLDER   the *.mp3 files in it are added to an audio CD, as the Add command's file
//                dialog hands them over (bench/ui/run.sh makes 99 tracks)
//   TREE_FOLDER  dropped on a data CD as one folder, as a file manager's drop does; made here
//                when missing: 2 x 100 x 100 files of 100 bytes (20,000 files in 3 levels)
//   ROUNDS       measured rounds (default 5) after one warm-up round; medians are printed
//
// Each round builds a fresh main window, shows it and lets it settle (not timed), then times
// from the call to the moment the window has painted its list or tree and its event loop is
// about to block (idle). The walk is nftw() with stat over the tree, and fstatat() of each MP3.
// Runs on any Qt platform; bench/ui/run.sh uses the offscreen one.
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/llist.h"
#include "core/settings.h"
#include "disc/lcdfile.h"
#include "ui/qt/lapplication.h"
#include "ui/qt/lmaindialog.h"
#include "ui/qt/lmessagebox.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The marker beside the tree says it was made whole (the tree holds only what is described).
void MakeTree(const fs::path& root) {
  const fs::path complete = root.string() + ".complete";
  if (fs::exists(complete)) return;
  fs::remove_all(root);
  const std::string bytes(100, 'k');
  char name[64];
  for (int top = 0; top < 2; ++top) {
    for (int middle = 0; middle < 100; ++middle) {
      std::snprintf(name, sizeof name, "part %d/folder %03d", top, middle);
      const fs::path folder = root / name;
      fs::create_directories(folder);
      for (int leaf = 0; leaf < 100; ++leaf) {
        std::snprintf(name, sizeof name, "file %03d.txt", leaf);
        std::ofstream(folder / name, std::ios::binary) << bytes;
      }
    }
  }
  std::ofstream{complete};
}

// Counts the paint events of one widget (a view's viewport).
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// Runs the event loop until it is about to block after at least one paint of the view.
void RunUntilPaintedAndIdle(QWidget* view, PaintCounter& counter, int paints_before) {
  QEventLoop loop;
  view->update();
  const QMetaObject::Connection idle = QObject::connect(
      QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &loop, [&] {
        if (counter.paints > paints_before) loop.quit();
      });
  loop.exec();
  QObject::disconnect(idle);
}

// Files and folders below a node, the node itself not counted.
int CountBelow(const kelvane::LCDFile& node) {
  int count = 0;
  for (kelvane::LListIterator<kelvane::LCDFile> it(node.children); it.IsValid(); it.Next()) {
    count += 1 + CountBelow(*it.Get());
  }
  return count;
}

// One timed adding into a fresh window of the given type; returns seconds, and the number of
// entries the compilation holds afterwards in count.
double TimeAdding(int type, const std::function<void(kelvane::MainDialog&)>& add, int& count) {
  kelvane::SettingsWriteInt("Settings", "CDType", type);
  kelvane::MainDialog dialog(false);
  dialog.InitDialog();
  dialog.resize(800, 600);
  dialog.show();
  QWidget* view =
      (type == kelvane::MainDialog::kAudioCd ? dialog.AudioList() : dialog.DataTree())->viewport();
  PaintCounter counter(view);
  RunUntilPaintedAndIdle(view, counter, 0);

  const int before = counter.paints;
  const Clock::time_point start = Clock::now();
  add(dialog);
  RunUntilPaintedAndIdle(view, counter, before);
  const double seconds = Seconds(start);
  count = type == kelvane::MainDialog::kAudioCd ? dialog.AudioCompilation().Count()
                                                : CountBelow(dialog.DataCompilation().Root());
  dialog.close();
  return seconds;
}

long walked_entries = 0;
int CountEntry(const char*, const struct stat*, int, struct FTW*) {
  ++walked_entries;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_ui_add MP3_FOLDER TREE_FOLDER [ROUNDS]\n");
    return 2;
  }
  const fs::path mp3_folder = fs::absolute(argv[1]);
  const fs::path tree = fs::absolute(argv[2]);
  const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  MakeTree(tree);
  std::vector<std::string> mp3s;
  for (const fs::directory_entry& entry : fs::directory_iterator(mp3_folder)) {
    if (entry.path().extension() == ".mp3") mp3s.push_back(entry.path().string());
  }
  std::sort(mp3s.begin(), mp3s.end());
  if (mp3s.empty()) {
    std::fprintf(stderr, "bench_ui_add: no *.mp3 in %s\n", mp3_folder.c_str());
    return 2;
  }

  // A settings store of its own beside the tree, never the user's.
  const fs::path config = tree.parent_path() / "bench-ui-config";
  fs::create_directories(config);
  setenv("KELVANE_CONFIG_DIR", config.c_str(), 1);

  QApplication application(argc, argv);
  kelvane::LQtApplicationSetup setup;
  int messages = 0;
  kelvane::SetMessageBoxHandler([&](QWidget*, const kelvane::LMessage& message) {
    ++messages;
    std::fprintf(stderr, "bench_ui_add: message \"%s\"\n", message.text.c_str());
    return kelvane::kIdOk;
  });

  QStringList mp3_list;
  for (const std::string& path : mp3s) mp3_list << QString::fromStdString(path);
  auto add_mp3s = [&](kelvane::MainDialog& dialog) {
    dialog.file_dialog = [&](const QString&, const QStringList&, QString&) { return mp3_list; };
    dialog.CmLoadFiles();
  };
  auto drop_tree = [&](kelvane::MainDialog& dialog) {
    dialog.EvDropFiles({QString::fromStdString(tree.string())});
  };
  auto walk_tree = [&] {
    walked_entries = 0;
    nftw(tree.c_str(), CountEntry, 64, FTW_PHYS);
  };
  auto stat_mp3s = [&] {
    const int folder = open(mp3_folder.c_str(), O_RDONLY | O_DIRECTORY);
    struct stat status {};
    for (const std::string& path : mp3s) {
      fstatat(folder, fs::path(path).filename().c_str(), &status, 0);
    }
    close(folder);
  };

  std::vector<double> add_audio, add_data, walk_data, walk_audio;
  int tracks = 0, items = 0;
  for (int round = 0; round <= rounds; ++round) {  // round 0 warms the caches
    const double audio = TimeAdding(kelvane::MainDialog::kAudioCd, add_mp3s, tracks);
    const double data = TimeAdding(kelvane::MainDialog::kDataCd, drop_tree, items);
    Clock::time_point start = Clock::now();
    walk_tree();
    const double walk = Seconds(start);
    start = Clock::now();
    stat_mp3s();
    const double stat_audio = Seconds(start);
    if (round == 0) continue;
    add_audio.push_back(audio);
    add_data.push_back(data);
    walk_data.push_back(walk);
    walk_audio.push_back(stat_audio);
  }

  const double audio = Median(add_audio), data = Median(add_data);
  const double walk = Median(walk_data), stat_audio = Median(walk_audio);
  std::printf("adding, median of %d rounds (window painted and idle)\n", rounds);
  std::printf("  %zu MP3 tracks (Add)         %8.3f s   (%d tracks in the list)\n", mp3s.size(),
              audio, tracks);
  std::printf("  folder of %ld entries (drop) %8.3f s   (%d entries in the tree)\n", walked_entries,
              data, items);
  std::printf("bare walk, same files\n");
  std::printf("  fstatat of the MP3s          %8.4f s\n", stat_audio);
  std::printf("  nftw with stat of the folder %8.4f s\n", walk);
  std::printf("ratio folder adding / walk: %.1f (goal <= 3)\n", data / walk);
  std::printf("ratio MP3 adding / fstatat: %.0f\n", audio / stat_audio);
  std::printf("ratio both / both walks:    %.1f\n", (audio + data) / (walk + stat_audio));
  if (messages > 0) std::printf("messages shown: %d\n", messages);
  return 0;
}

/*
 * Presents an LAudioCompilation as a two-column Qt table and keeps a cached copy of each row's
 * path and duration text. The constructor fills the cache and registers as the observer. From then
 * on, the cache changes only in the TrackAdded, TrackRemoved, TrackChanged and TrackMoved
 * callbacks, each wrapped in the matching Qt begin/end calls or signal. Drags inside the list
 * carry row numbers under kRowsMimeType, and a drop hands the selection to the compilation's
 * MoveRows. URL drops go to on_files_dropped instead.
 */
#include "ui/qt/laudiolistmodel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

namespace kelvane {

QStringList DroppedPaths(const QMimeData& data) {
  QStringList paths;
  for (const QUrl& url : data.urls()) {
    // Non-file URLs, such as http links, are skipped, so only local paths reach the handler.
    if (url.isLocalFile()) paths.append(url.toLocalFile());
  }
  return paths;
}

LAudioListModel::LAudioListModel(LAudioCompilation& compilation, QObject* parent)
    : QAbstractTableModel(parent), compilation_(compilation) {
  for (int row = 0; row < compilation_.Count(); ++row) {
    rows_.push_back({QString::fromStdString(compilation_.At(row).path),
                     QString::fromStdString(compilation_.DurationText(row))});
  }
  // Registration happens only after the cache is filled, so the cache starts in step with the
  // compilation.
  compilation_.SetObserver(this);
}

LAudioListModel::~LAudioListModel() {
  // Unregistering keeps the compilation from calling into a destroyed model.
  compilation_.SetObserver(nullptr);
}

int LAudioListModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int LAudioListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant LAudioListModel::data(const QModelIndex& index, int role) const {
  // Rows beyond the cache yield an empty value instead of indexing past rows_.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    return index.column() == kSourceFile ? row.path : row.duration;
  }
  return {};
}

QVariant LAudioListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section == kSourceFile) return QStringLiteral("Source File");
  if (section == kDuration) return QStringLiteral("Duration");
  return {};
}

Qt::ItemFlags LAudioListModel::flags(const QModelIndex& index) const {
  // The invalid index is the empty space of the view; it accepts drops so that rows or files can
  // land after the last row.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled |
         Qt::ItemNeverHasChildren;
}

Qt::DropActions LAudioListModel::supportedDropActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

QStringList LAudioListModel::mimeTypes() const {
  return {QString::fromLatin1(kRowsMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* LAudioListModel::mimeData(const QModelIndexList& indexes) const {
  std::vector<int> rows;
  for (const QModelIndex& index : indexes) rows.push_back(index.row());
  // Every selected cell gives an index, so a row selected in both columns arrives twice; sorting
  // and unique leave each row once, in ascending order.
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  for (int row : rows) stream << row;
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowsMimeType), bytes);
  return data;
}

bool LAudioListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                      const QModelIndex&) const {
  return data && (data->hasFormat(QString::fromLatin1(kRowsMimeType)) || data->hasUrls());
}

int LAudioListModel::DropTarget(int row, const QModelIndex& parent) const {
  if (parent.isValid()) return parent.row();
  if (row >= 0) return row;
  return rowCount();
}

bool LAudioListModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                                   const QModelIndex& parent) {
  if (!data || action == Qt::IgnoreAction) return false;
  if (data->hasFormat(QString::fromLatin1(kRowsMimeType))) {
    QByteArray bytes = data->data(QString::fromLatin1(kRowsMimeType));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    // One flag per compilation row; numbers outside 0 to Count()-1 are ignored.
    std::vector<bool> selected(static_cast<std::size_t>(compilation_.Count()), false);
    while (!stream.atEnd()) {
      int dragged = -1;
      stream >> dragged;
      if (dragged >= 0 && dragged < compilation_.Count()) {
        selected[static_cast<std::size_t>(dragged)] = true;
      }
    }
    compilation_.MoveRows(selected, DropTarget(row, parent));
    // The rows are already where they belong: the view must not remove the originals.
    return false;
  }
  // A URL drop counts as accepted only when a handler is set.
  if (data->hasUrls() && on_files_dropped) {
    on_files_dropped(DroppedPaths(*data));
    return true;
  }
  return false;
}

void LAudioListModel::TrackAdded(int row) {
  beginInsertRows({}, row, row);
  // The compilation already holds the new track at row, so its path and duration are read from
  // there.
  rows_.insert(rows_.begin() + row, Row{QString::fromStdString(compilation_.At(row).path),
                                        QString::fromStdString(compilation_.DurationText(row))});
  endInsertRows();
}

void LAudioListModel::TrackRemoved(int row) {
  beginRemoveRows({}, row, row);
  rows_.erase(rows_.begin() + row);
  endRemoveRows();
}

void LAudioListModel::TrackChanged(int row) {
  rows_[static_cast<std::size_t>(row)].duration =
      QString::fromStdString(compilation_.DurationText(row));
  // Only the duration is refreshed, but the signal covers both columns of the row.
  emit dataChanged(index(row, kSourceFile), index(row, kDuration));
}

void LAudioListModel::TrackMoved(int from, int to) {
  // Qt names the destination as the row before which the moved row goes, in the list before
  // the move.
  beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
  // Example with A B C D: moving 1 to 3 gives Qt destination 4 and yields A C D B; moving 3 to 1
  // gives destination 1 and yields A D B C.
  Row moved = std::move(rows_[static_cast<std::size_t>(from)]);
  rows_.erase(rows_.begin() + from);
  rows_.insert(rows_.begin() + to, std::move(moved));
  endMoveRows();
}

}  // namespace kelvane

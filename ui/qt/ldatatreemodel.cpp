/*
 * Adapts an LDataCompilation's folder tree to Qt's item model; each index's internal pointer is
 * the LCDFile it shows. Two hashes, each folder's children as the view knows them and each shown
 * node's parent, are built once by Mirror and afterwards changed only inside the begin/end
 * brackets of the observer notices. Existing rows are found through that mirror, while NodeAdded
 * and NodeRenamed read the compilation's live sibling list to learn where a node now sits. Drags
 * carry a node address within the process and hand the move, or dropped files, to the callbacks.
 */
#include "ui/qt/ldatatreemodel.h"

#include <QDataStream>
#include <QIODevice>
#include <QMimeData>
#include <algorithm>

#include "ui/qt/laudiolistmodel.h"
#include "ui/qt/ltoolbar.h"

namespace kelvane {

namespace {

// Position of node in the compilation's own linked child list, counting from 0 at the head, or -1
// when node is not a child of folder. It reflects the compilation after a change, unlike RowOf,
// which reads the mirror.
int LiveRow(const LCDFile& folder, const LCDFile* node) {
  int row = 0;
  for (const LCDFile* child = folder.children.head; child; child = child->next, ++row) {
    if (child == node) return row;
  }
  return -1;
}

}  // namespace

LDataTreeModel::LDataTreeModel(LDataCompilation& compilation, QObject* parent)
    : QAbstractItemModel(parent),
      compilation_(compilation),
      file_icon_(ThemeIcon("text-x-generic", "file")),
      folder_icon_(ThemeIcon("folder", "folder")),
      disc_icon_(ThemeIcon("media-optical", "data-cd")) {
  // The mirror is built before registering as observer, so it starts as a copy of the current tree
  // and each later change arrives as a notice.
  Mirror(compilation_.Root());
  compilation_.SetObserver(this);
}

LDataTreeModel::~LDataTreeModel() {
  compilation_.SetObserver(nullptr);
}

// Mirror appends, so it is only called on folders with no mirrored list yet: the root at
// construction and a folder just added.
void LDataTreeModel::Mirror(LCDFile& folder) {
  std::vector<LCDFile*>& children = Children(&folder);
  for (LCDFile* child = folder.children.head; child; child = child->next) {
    children.push_back(child);
    parents_.insert(child, &folder);
    if (child->IsFolder()) Mirror(*child);
  }
}

std::vector<LCDFile*>& LDataTreeModel::Children(LCDFile* folder) {
  return children_[folder];
}

const std::vector<LCDFile*>* LDataTreeModel::ChildrenOf(const LCDFile* folder) const {
  const auto found = children_.constFind(folder);
  return found == children_.constEnd() ? nullptr : &found.value();
}

int LDataTreeModel::RowOf(const LCDFile* node) const {
  // The root is the single row under the invisible top; any other node is found by a linear search
  // of its parent's mirrored list.
  if (node == &compilation_.Root()) return 0;
  const LCDFile* parent = parents_.value(node, nullptr);
  const std::vector<LCDFile*>* siblings = ChildrenOf(parent);
  if (!siblings) return -1;
  const auto found = std::find(siblings->begin(), siblings->end(), node);
  return found == siblings->end() ? -1 : static_cast<int>(found - siblings->begin());
}

LCDFile* LDataTreeModel::Node(const QModelIndex& index) const {
  return index.isValid() ? static_cast<LCDFile*>(index.internalPointer()) : nullptr;
}

QModelIndex LDataTreeModel::IndexOf(const LCDFile* node) const {
  if (!node) return {};
  const int row = RowOf(node);
  if (row < 0) return {};
  return createIndex(row, 0, const_cast<LCDFile*>(node));
}

QModelIndex LDataTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // The invisible top has only row 0, the root. Under a node the rows come from the mirror, and a
  // file has no list in children_, so it has no rows.
  if (!parent.isValid()) {
    return row == 0 ? createIndex(0, 0, const_cast<LCDFile*>(&compilation_.Root())) : QModelIndex();
  }
  const std::vector<LCDFile*>* children = ChildrenOf(Node(parent));
  if (!children || row >= static_cast<int>(children->size())) return {};
  return createIndex(row, 0, (*children)[static_cast<std::size_t>(row)]);
}

QModelIndex LDataTreeModel::parent(const QModelIndex& index) const {
  const LCDFile* node = Node(index);
  if (!node || node == &compilation_.Root()) return {};
  return IndexOf(parents_.value(node, nullptr));
}

int LDataTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return 1;
  if (parent.column() != 0) return 0;
  const std::vector<LCDFile*>* children = ChildrenOf(Node(parent));
  return children ? static_cast<int>(children->size()) : 0;
}

int LDataTreeModel::columnCount(const QModelIndex&) const {
  return 1;
}

QVariant LDataTreeModel::data(const QModelIndex& index, int role) const {
  const LCDFile* node = Node(index);
  if (!node) return {};
  const bool is_root = node == &compilation_.Root();
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::AccessibleTextRole:
      return QString::fromStdString(is_root ? compilation_.Label() : node->JolietName());
    case Qt::DecorationRole:
      if (is_root) return disc_icon_;
      return node->IsFolder() ? folder_icon_ : file_icon_;
    default:
      return {};
  }
}

bool LDataTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  LCDFile* node = Node(index);
  const std::string name = value.toString().toStdString();
  // An empty name leaves the item as it was.
  if (!node || role != Qt::EditRole || name.empty()) return false;
  return compilation_.Rename(node, name) != nullptr;
}

Qt::ItemFlags LDataTreeModel::flags(const QModelIndex& index) const {
  const LCDFile* node = Node(index);
  // An empty area of the view accepts drops, which dropMimeData passes on with a null target.
  if (!node) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags flags =
      Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDropEnabled;
  // The root can be edited (its label) and dropped on, but never dragged.
  if (node != &compilation_.Root()) flags |= Qt::ItemIsDragEnabled;
  if (!node->IsFolder()) flags |= Qt::ItemNeverHasChildren;
  return flags;
}

Qt::DropActions LDataTreeModel::supportedDropActions() const {
  return Qt::MoveAction | Qt::CopyAction;
}

QStringList LDataTreeModel::mimeTypes() const {
  return {QString::fromLatin1(kNodeMimeType), QStringLiteral("text/uri-list")};
}

QMimeData* LDataTreeModel::mimeData(const QModelIndexList& indexes) const {
  if (indexes.isEmpty()) return nullptr;
  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  // Only the first selected node is packed, as its address. The data means something only inside
  // this process, and dropMimeData checks it against parents_ before use.
  stream << reinterpret_cast<quintptr>(Node(indexes.first()));
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kNodeMimeType), bytes);
  return data;
}

bool LDataTreeModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                     const QModelIndex&) const {
  return data && (data->hasFormat(QString::fromLatin1(kNodeMimeType)) || data->hasUrls());
}

bool LDataTreeModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int, int,
                                  const QModelIndex& parent) {
  if (!data || action == Qt::IgnoreAction) return false;
  if (data->hasFormat(QString::fromLatin1(kNodeMimeType))) {
    QByteArray bytes = data->data(QString::fromLatin1(kNodeMimeType));
    QDataStream stream(&bytes, QIODevice::ReadOnly);
    quintptr pointer = 0;
    stream >> pointer;
    // Only a node this model still shows is taken (a drag may outlive its node).
    auto* dragged = reinterpret_cast<LCDFile*>(pointer);
    // The root is never in parents_, so it cannot arrive here as a dragged node.
    if (!parents_.contains(dragged)) return false;
    if (on_node_dropped) on_node_dropped(dragged, Node(parent));
    // The node is already where it belongs: the view must not remove the original.
    return false;
  }
  if (data->hasUrls() && on_files_dropped) {
    on_files_dropped(DroppedPaths(*data));
    return true;
  }
  return false;
}

void LDataTreeModel::NodeAdded(LCDFile& parent, LCDFile& node) {
  const QModelIndex parent_index = IndexOf(&parent);
  const int row = LiveRow(parent, &node);
  if (!parent_index.isValid() || row < 0) return;
  beginInsertRows(parent_index, row, row);
  std::vector<LCDFile*>& children = Children(&parent);
  // The clamp keeps the insert inside the mirrored list if the live row runs past its end.
  children.insert(children.begin() + std::min<std::size_t>(row, children.size()), &node);
  parents_.insert(&node, &parent);
  if (node.IsFolder()) Mirror(node);
  endInsertRows();
}

void LDataTreeModel::Forget(LCDFile* node) {
  if (const std::vector<LCDFile*>* children = ChildrenOf(node)) {
    // Iterates a copy, since the recursive calls remove entries from children_ and can move the
    // stored lists.
    for (LCDFile* child : std::vector<LCDFile*>(*children)) Forget(child);
  }
  children_.remove(node);
  parents_.remove(node);
}

void LDataTreeModel::NodeRemoving(LCDFile& parent, LCDFile& node) {
  const QModelIndex parent_index = IndexOf(&parent);
  // NodeRemoving comes before the compilation unlinks node, and the row is taken from the mirror
  // so that it matches what the view was told; NodeRemoved has nothing left to do.
  const int row = RowOf(&node);
  if (!parent_index.isValid() || row < 0) return;
  beginRemoveRows(parent_index, row, row);
  std::vector<LCDFile*>& children = Children(&parent);
  children.erase(children.begin() + row);
  Forget(&node);
  endRemoveRows();
}

void LDataTreeModel::NodeRemoved(LCDFile&) {}

void LDataTreeModel::NodeRenamed(LCDFile* parent, LCDFile& node, int old_row) {
  if (parent) {
    const QModelIndex parent_index = IndexOf(parent);
    const int new_row = LiveRow(*parent, &node);
    // A rename can change the node's place among its siblings. Example: with old_row 1 and new_row
    // 3, Qt counts the destination before the move, so it is 4, while the mirror erases row 1 and
    // then inserts at 3.
    if (parent_index.isValid() && new_row >= 0 && new_row != old_row) {
      beginMoveRows(parent_index, old_row, old_row, parent_index,
                    new_row > old_row ? new_row + 1 : new_row);
      std::vector<LCDFile*>& children = Children(parent);
      children.erase(children.begin() + old_row);
      children.insert(children.begin() + new_row, &node);
      endMoveRows();
    }
  }
  // Taken after the move, so the index carries the new row; with a null parent only the data
  // changes.
  const QModelIndex index = IndexOf(&node);
  emit dataChanged(index, index);
}

void LDataTreeModel::Resetting() {
  // The root's item stays: only what is below it goes.
  const int count = rowCount(RootIndex());
  if (count == 0) return;
  beginRemoveRows(RootIndex(), 0, count - 1);
  // Each child subtree is forgotten through a copy of the root's list, and then the list is
  // emptied, which leaves ItemCount at 1.
  for (LCDFile* child : std::vector<LCDFile*>(Children(&compilation_.Root()))) Forget(child);
  Children(&compilation_.Root()).clear();
  endRemoveRows();
}

void LDataTreeModel::ResetDone() {}

}  // namespace kelvane

// The data tree's model: one top-level item, the root (showing the volume label, "CDLabel"
// until renamed), and below it the folders and files of an LDataCompilation in the order the
// compilation keeps them. It mirrors the compilation through its notices (nodes added,
// removed, renamed, the compilation emptied), keeping its own copy of each folder's child list
// so that a view never sees a row the notices have not announced. Items are renamed in place
// (F2, a slow double click); drags move one node inside the tree, and files dropped from a
// file manager are handed to the window.
#pragma once

#include <QAbstractItemModel>
#include <QHash>
#include <QIcon>
#include <functional>
#include <vector>

#include "disc/data_compilation.h"

namespace kelvane {

class LDataTreeModel : public QAbstractItemModel, public LDataCompilationObserver {
 public:
  // The mime type of a node dragged inside the tree.
  static constexpr const char* kNodeMimeType = "application/x-kelvane-data-node";

  // Observes compilation for the life of the model.
  explicit LDataTreeModel(LDataCompilation& compilation, QObject* parent = nullptr);
  ~LDataTreeModel() override;

  // The node of an index (the root for the top-level item), or null.
  LCDFile* Node(const QModelIndex& index) const;
  // The index of node (the root's item for the root); invalid when the model does not show it.
  QModelIndex IndexOf(const LCDFile* node) const;
  QModelIndex RootIndex() const { return index(0, 0); }
  // Number of items shown, the root's included.
  int ItemCount() const { return static_cast<int>(parents_.size()) + 1; }

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // A node dragged inside the tree and dropped on target (null: the root); the window moves it.
  std::function<void(LCDFile* dragged, LCDFile* target)> on_node_dropped;
  // Files dropped from a file manager, in order (the window adds them).
  std::function<void(const QStringList& paths)> on_files_dropped;

  // LDataCompilationObserver
  void NodeAdded(LCDFile& parent, LCDFile& node) override;
  void NodeRemoving(LCDFile& parent, LCDFile& node) override;
  void NodeRemoved(LCDFile& parent) override;
  void NodeRenamed(LCDFile* parent, LCDFile& node, int old_row) override;
  void Resetting() override;
  void ResetDone() override;

 private:
  // The children of folder as the view knows them.
  std::vector<LCDFile*>& Children(LCDFile* folder);
  const std::vector<LCDFile*>* ChildrenOf(const LCDFile* folder) const;
  int RowOf(const LCDFile* node) const;
  // Forgets node and everything below it.
  void Forget(LCDFile* node);
  void Mirror(LCDFile& folder);

  LDataCompilation& compilation_;
  QHash<const LCDFile*, std::vector<LCDFile*>> children_;
  QHash<const LCDFile*, LCDFile*> parents_;
  QIcon file_icon_;
  QIcon folder_icon_;
  QIcon disc_icon_;
};

}  // namespace kelvane

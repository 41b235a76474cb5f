// The audio list's model: one row per track of an LAudioCompilation, columns "Source File" (the
// full path) and "Duration". It mirrors the compilation through its notices, row by row, and
// carries the list's drags: rows moved inside the list, and files dropped from a file manager.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <vector>

#include "audio/laudiocompilation.h"

namespace kelvane {

class LAudioListModel : public QAbstractTableModel, public LAudioCompilationObserver {
 public:
  // The mime type of rows dragged inside the list.
  static constexpr const char* kRowsMimeType = "application/x-kelvane-audio-rows";
  enum Column { kSourceFile = 0, kDuration = 1, kColumnCount };

  // Observes compilation for the life of the model.
  explicit LAudioListModel(LAudioCompilation& compilation, QObject* parent = nullptr);
  ~LAudioListModel() override;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  Qt::DropActions supportedDropActions() const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

  // Files dropped from a file manager, in order (the window adds them).
  std::function<void(const QStringList& paths)> on_files_dropped;

  // The row a drop at (row, parent) puts the dragged rows before: on a row, that row; between
  // rows, the row below; anywhere else, after the last row.
  int DropTarget(int row, const QModelIndex& parent) const;

  // LAudioCompilationObserver
  void TrackAdded(int row) override;
  void TrackRemoved(int row) override;
  void TrackMoved(int from, int to) override;
  void TrackChanged(int row) override;

 private:
  struct Row {
    QString path;
    QString duration;
  };
  LAudioCompilation& compilation_;
  std::vector<Row> rows_;
};

// The local paths of a text/uri-list drop (other schemes left out).
QStringList DroppedPaths(const QMimeData& data);

}  // namespace kelvane

// The Edit Array Property dialog: the elements of an array value with their index and text, the
// element type and count, Add, Edit, Remove and Reset of elements, and the array's four access flags.
// It keeps itself current through the array's notifications (Add and Remove refill nothing
// themselves). It works on its own copy of the caller's path and gives back every value it reads.
#pragma once

#include "objdb/array_faces.h"
#include "objdb/interfaces.h"
#include "objdb/stack.h"
#include "objdb/views/models/array_editor_model.h"
#include "objdb/views/windows/list_controls.h"
#include "objdb/views/windows/ov_dialog.h"
#include "platform/com/core/unknown.h"

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace qm::objdb::views {

inline constexpr int kArrayEditorTemplate = 165;

class CArrayPropDlg : public COvDialog {
 public:
  CArrayPropDlg(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex, DWORD valueNo);
  ArrayEditModel& Model() { return model_; }

 protected:
  bool OnInitDialog() override;

 private:
  void ShowRows();

  ArrayEditModel model_;
  CHitListCtrl* list_;
  ListRowsModel listModel_;
  std::vector<ListRow> shown_;
  QLabel* typeName_;
  QLabel* count_;
  QCheckBox* read_;
  QCheckBox* write_;
  QCheckBox* add_;
  QCheckBox* remove_;
};

// The export: runs the dialog; 0.
DWORD_PTR EditArrayProperty(IFPropertyDesc* property, IFPropertyDesc* elementDesc, OvStack* path, LONG elementIndex,
                            DWORD valueNo);

}  // namespace qm::objdb::views

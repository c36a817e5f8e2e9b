// The rules of Add Property.
#include "objdb/views/models/prop_page_model.h"

#include "objdb/engine_faces.h"
#include "objdb/flags.h"

namespace qm::objdb::views {

AddPropertyPlan PlanAddProperty(IFType* edited, IFTypeDescRecord* chosen, const std::string& name,
                                const NewPropertyBoxes& boxes) {
  AddPropertyPlan plan;
  if (!chosen) return plan;
  const DWORD chosenFlags = chosen->GetFlags();
  if (chosenFlags & OvTypeFlags::Unitialized) {
    plan.status = kUninitializedTypeText;
    return plan;
  }
  if (name.empty()) return plan;
  if (boxes.key) plan.flags |= OvPropFlags::Unique;
  if (chosen->GetType() == edited) {
    plan.status = kRecursivePropertyText;
    return plan;
  }
  if (boxes.pointer) {
    if (!boxes.parameter) {
      plan.status = kPointerNeedsParameterText;
      return plan;
    }
    if (!(chosenFlags & OvTypeFlags::Inline)) plan.flags |= OvPropFlags::Pointer;
  }
  if (boxes.isStatic) plan.flags |= OvPropFlags::Static;
  if (boxes.localStatic) plan.flags |= OvPropFlags::LocalStatic;
  if (boxes.parameter) plan.flags |= OvPropFlags::Parameter;
  plan.add = true;
  return plan;
}

}  // namespace qm::objdb::views

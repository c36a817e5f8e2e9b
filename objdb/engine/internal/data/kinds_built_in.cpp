// A new type of each built-in kind this engine makes (NewBuiltInType, by the kind number of the
// class table; see kinds_built_in.h).
#include "objdb/engine/internal/data/kinds_built_in.h"

#include "objdb/engine/internal/data/kinds_database.h"
#include "objdb/engine/internal/data/recordset_type.h"
#include "objdb/engine/internal/kinds/kinds_array.h"
#include "objdb/engine/internal/kinds/kinds_enum.h"
#include "objdb/engine/internal/kinds/kinds_member.h"
#include "objdb/engine/internal/kinds/kinds_more.h"
#include "objdb/engine/internal/kinds/kinds_path.h"
#include "objdb/engine/internal/kinds/kinds_ppp.h"
#include "objdb/engine/internal/kinds/kinds_string.h"
#include "objdb/engine/internal/methods/kinds_method.h"

namespace qm::objdb::engine {

// Maps a kind number to a concrete type class, constructs that class over the given root and hands
// it back. The switch only picks the constructor; every case that makes a type then meets at the
// single AddRef at the end. Init is not called here, so the caller still has to run it before
// using the type. A number without a case, such as 7, gives null, so callers must test the result.
FTypeBase* NewBuiltInType(int kind, IFType* root) {
  FTypeBase* type = nullptr;
  switch (kind) {
    case 1:
      type = new FIntType(root);
      break;
    case 2:
      type = new FFloatType(root);
      break;
    case 3:
      type = new FDoubleType(root);
      break;
    case 4:
      type = new FStringType(root);
      break;
    case 5:
      type = new FPlainSystemType(root);
      break;
    case 6:
      type = new FObjectType(root, 0);
      break;
    case 8:
      type = new FVariantType(root);
      break;
    case 14:
      type = new FArrayType(root);
      break;
    case 15:
      type = new FNamedCollectionType(root);
      break;
    case 18:
      type = new FPPPType(root, GUID{});
      break;
    case 19:
      type = new FPathType(root);
      break;
    case 20:
      type = new FBoolType(root);
      break;
    case 22:
      type = new FParamObjectType(root);
      break;
    case 23:
      type = new FAnyType(root);
      break;
    case 26:
      type = new FLongStringType(root);
      break;
    case 27:
      type = new FDateTimeType(root);
      break;
    case 28:
      type = new FCurrencyType(root);
      break;
    case 33:
      type = new FResourceStringType(root);
      break;
    case 34:
      type = new FResourcePictureType(root);
      break;
    case 35:
      type = new FOleType(root);
      break;
    case 36:
      type = new FOleObjectType(root);
      break;
    case 43:
      type = new FRecordSetType(root);
      break;
    // This number has to agree with the kind encoded in the database class id, which
    // kinds_database.cpp asserts to be 44. Constructing the type also enters it in the
    // process-wide list that CloseDatabases walks.
    case 44:
      type = new FDatabaseType(root);
      break;
    case 37:
      type = new FFileType(root);
      break;
    case 38:
      type = new FStaticEnumType(root);
      break;
    case 41:
      type = new FFlagsEnumType(root);
      break;
    case 40:
      type = new FArrayMemberType(root);
      break;
    case 42:
      type = new FRecordSetMemberType(root);
      break;
    case 29:
      type = new FCFunctionType(root);
      break;
    case 30:
      type = new FVBScriptType(root);
      break;
    case 31:
      type = new FJavaScriptType(root);
      break;
    case 39:
      type = new FScriptType(root);
      break;
    // Returns directly, because the shared tail calls AddRef through the pointer, which is still
    // null here.
    default:
      return nullptr;
  }
  // This reference belongs to the caller, who has to release it.
  type->AddRef();
  return type;
}

}  // namespace qm::objdb::engine

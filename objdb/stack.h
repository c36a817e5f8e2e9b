// The path-item stack: how one value of the object database was reached (the root type, then one
// item per property or element step). One record layout shared by the engine, the browser library
// and the helper library, which alone manages it (objdb/helpers/ovobj.h). Plain data: only
// ovInitStack, ovCopyStack and ovCreateTempStack make a usable one.
#pragma once

#include "platform/base/wintypes.h"

struct IMalloc;

namespace qm::objdb {

struct IFType;
struct IFPropertyDesc;

// A value word: a pointer to a value block, or the value number of a stored type's value. Persisted
// words stay 32-bit; in memory the word is wide enough for a pointer.
using OvValue = DWORD_PTR;

struct OvStackItem {
  IFPropertyDesc* object;  // the property (or element descriptor) of this step; one reference while pushed
  OvValue data;            // the value block, or a value number; an Inline property's block belongs to the item
  INT element;             // element index of an array property; -1 when the step is not an element
  DWORD valueNo;           // parameter value number of a Parameter-kind type (from 1); 0 = none
  DWORD docId;             // the document whose instance palettes hold the value
};

struct OvStack {
  DWORD rootDocId;     // the root's document id (its GetDocId)
  IFType* root;        // one reference (none on a temporary view)
  OvValue rootValue;   // the root's value block
  OvStackItem* items;  // from allocator; null until the first push
  OvStackItem* top;    // the last item in use; null when empty
  WORD allocated;
  WORD count;
  WORD growBy;
  IMalloc* allocator;  // the task allocator; one reference (none on a temporary view)
  DWORD reserved1;     // the default-resolution word: 0 after ovInitStack; the engine sets it
  DWORD reserved2;     // a mode word of the engine; the helpers copy it and never read it
  OvStack* source;     // the stack a temporary view looks at; null otherwise
  OvValue ownRoot;     // a fresh copy of an Inline root's default that the stack took itself and frees
};

}  // namespace qm::objdb

// Saving and loading a document's model: a type palette of 1,000 object types with 50 Integer
// properties each (every property with its own default), and 100,000 instance values (2,000 values
// of a 50-property type), to a memory compound file (binary) and to .dtx text (the palette); beside
// SQLite in the same run holding the same values in one table (one insert transaction of 150,000
// rows; a read of all rows). BM_DependencyOrder writes the palette text at 250, 500 and 1,000 types:
// the counter "can_contain" counts the CanContain calls the text writer made, all levels counted (it
// must stay 0: the writer reads each type's needs once instead of asking pairs), and the time per
// type ("per_type", with the fitted complexity over the three sizes) shows whether the ordering
// grows faster than the palette.
#include "objdb/engine/internal/values/instance.h"
#include "objdb/engine/internal/values/instance_palette.h"
#include "objdb/engine/internal/persist/palette_persist.h"
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/values/value_storage.h"
#include "objdb/helpers/ovobj.h"
#include "bench/objdb_sqlite_rows.h"
#include "platform/storage/storage.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;

constexpr int kProperties = 50;
constexpr int kInstances = 2000;  // times kProperties: 100,000 values

std::uint64_t canContainCalls = 0;

// An object type that counts the CanContain calls made on it.
class CountingObject final : public FObjectType {
 public:
  explicit CountingObject(IFType* owner) : FObjectType(owner, 0) {}
  BOOL CanContain(IFType* other) override {
    ++canContainCalls;
    return FObjectType::CanContain(other);
  }
};

HRESULT MakeStandIn(REFCLSID clsid, IFType** out) {
  FTypeBase* type = nullptr;
  if (IsEqualCLSID(clsid, ClassOfKind(1)))
    type = new IntType(nullptr);
  else if (IsEqualCLSID(clsid, ClassOfKind(6)))
    type = new CountingObject(nullptr);
  else
    return REGDB_E_CLASSNOTREG;
  type->AddRef();
  type->Init();
  *out = type;
  return S_OK;
}

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

qm::com::ComPtr<TestRoot> NewRoot(DWORD docId) {
  qm::com::ComPtr<TestRoot> root(new TestRoot(docId));
  Check(root->Init() == S_OK, "root");
  return root;
}

// A palette of `types` object types of 50 Integer properties with defaults. Every second type also
// holds the next one (a property by value), and the holder comes first, so the text writer has to
// reorder them.
struct Model {
  RecordingSink sink;
  qm::com::ComPtr<TestRoot> root;
  qm::com::ComPtr<IFTypeDescRecord> integer;
  std::vector<qm::com::ComPtr<IFTypeDescRecord>> types;

  explicit Model(int count) {
    root = NewRoot(1);
    FTypePalette* palette = root->Palette();
    qm::com::ComPtr<IntType> intType(new IntType(root.Get()));
    Check(intType->Init() == S_OK, "Integer");
    Check(palette->AddType(intType.Get(), "Integer", &integer) == S_OK, "Integer");
    for (int t = 0; t < count; ++t) {
      qm::com::ComPtr<CountingObject> type(new CountingObject(root.Get()));
      Check(type->Init() == S_OK, "type");
      qm::com::ComPtr<IFTypeDescRecord> record;
      const std::string name = "Type" + std::to_string(t);
      Check(palette->AddTypeEx(type.Get(), name.c_str(), 0, &record, FALSE) == S_OK, "AddTypeEx");
      types.push_back(record);
    }
    for (int t = 0; t < count; ++t) {
      PropertyFolder* folder = AsTypeBase(types[static_cast<std::size_t>(t)]->GetType())->Folder();
      const int own = (t % 2 == 0 && t + 1 < count) ? kProperties - 1 : kProperties;
      for (int p = 0; p < own; ++p) {
        LONG value = t * kProperties + p;
        const std::string name = "prop" + std::to_string(p);
        Check(folder->AddProperty(nullptr, name.c_str(), integer.Get(), 0, reinterpret_cast<OvValue>(&value)) == S_OK,
              "AddProperty");
      }
      if (own < kProperties)
        Check(folder->AddProperty(nullptr, "part", types[static_cast<std::size_t>(t) + 1].Get(), 0, 0) == S_OK, "part");
    }
  }
  ~Model() { root->Close(); }
};

// 2,000 values of the last type (the default and 1,999 more), every property set; their numbers.
std::vector<OvValue> MakeInstances(FTypeBase* type) {
  std::vector<OvValue> numbers{type->DefaultValueWord()};
  for (int i = 1; i < kInstances; ++i) {
    OvStackItem item{nullptr, 0, -1, 0, 1};
    Check(type->NewValue(nullptr, &item) == S_OK, "NewValue");
    numbers.push_back(item.data);
  }
  PropertyFolder* folder = type->Folder();
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    for (int p = 0; p < kProperties; ++p) {
      OvStack stack{};
      Check(qm::ovobj::ovInitStack(&stack, type, 1, numbers[i]) == S_OK, "stack");
      stack.rootDocId = 1;
      LONG value = static_cast<LONG>(i * kProperties) + p;
      Check(folder->GetAt(p)->SetValue(&stack, reinterpret_cast<OvValue>(&value), -1, 0, TRUE) == S_OK, "SetValue");
      qm::ovobj::ovClearStack(&stack);
    }
  }
  return numbers;
}

qm::com::ComPtr<IStorage> MemoryStorage() {
  qm::com::ComPtr<IStorage> storage;
  Check(StgCreateDocfile(nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, &storage) == S_OK, "storage");
  return storage;
}

qm::com::ComPtr<IStream> NewStream(IStorage* storage, const char16_t* name) {
  qm::com::ComPtr<IStream> stream;
  Check(storage->CreateStream(name, STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE, 0, 0, &stream) == S_OK,
        "stream");
  return stream;
}

void Rewind(IStream* stream) {
  stream->Seek(LARGE_INTEGER{0}, STREAM_SEEK_SET, nullptr);
}

// A binary save: the document root with its palette (each object type in a storage of its own)
// into the storage, the instance values into a stream beside it.
void SaveBinary(Model& model, IStorage* storage) {
  qm::com::ComPtr<IPersistStorage> face;
  Check(model.root->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(face.GetAddressOf())) == S_OK,
        "IPersistStorage");
  Check(face->Save(storage, FALSE) == S_OK, "Save");
  Check(face->SaveCompleted(nullptr) == S_OK, "SaveCompleted");
  qm::com::ComPtr<IStream> values = NewStream(storage, u"Values");
  FTypeBase* first = AsTypeBase(model.types.back()->GetType());
  Check(first->InstancePaletteFor(1)->SaveValues(values.Get()) == S_OK, "SaveValues");
}

std::string StreamText(IStream* stream) {
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  std::string text(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
  Rewind(stream);
  ULONG got = 0;
  stream->Read(text.data(), static_cast<ULONG>(text.size()), &got);
  text.resize(got);
  return text;
}

qm::com::ComPtr<IStream> TextStream(const std::string& text) {
  qm::com::ComPtr<IStream> stream;
  Check(CreateStreamOnHGlobal(nullptr, TRUE, &stream) == S_OK, "stream");
  if (!text.empty()) stream->Write(text.data(), static_cast<ULONG>(text.size()), nullptr);
  Rewind(stream.Get());
  return stream;
}

std::string PaletteText(FTypePalette* palette) {
  qm::com::ComPtr<IStream> stream = TextStream({});
  FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
  STGMEDIUM medium{};
  medium.tymed = TYMED_ISTREAM;
  medium.pstm = stream.Get();
  Check(palette->GetTextHere(&format, &medium) == S_OK, "GetTextHere");
  return StreamText(stream.Get());
}

// The body of every value, each closed by its "End" line.
std::string ValuesText(FTypeBase* type, const std::vector<OvValue>& numbers) {
  qm::com::ComPtr<IStream> stream = TextStream({});
  for (OvValue number : numbers) {
    qm::com::ComPtr<FInstance> instance(new FInstance(type, number));
    Check(instance->SaveAsText(stream.Get()) == S_OK, "SaveAsText");
    Check(stream->Write("End\n", 4, nullptr) == S_OK, "End");
  }
  return StreamText(stream.Get());
}

void LoadValuesText(FTypeBase* type, const std::vector<OvValue>& numbers, IStream* stream) {
  for (OvValue number : numbers) {
    qm::com::ComPtr<FInstance> instance(new FInstance(type, number));
    Check(instance->LoadAsText(stream) == S_OK, "LoadAsText");
    // The body leaves its "End" line to the caller.
    std::string end;
    qm::ovobj::ovReadLineNoBlanks(stream, &end);
    Check(end.rfind("End", 0) == 0, "End");
  }
}

// Makes every type of a loaded palette, as a first use would.
void TouchAll(FTypePalette* palette) {
  for (std::size_t i = 0; i < palette->SlotCount(); ++i)
    if (FTypeDescRecord* record = palette->Slot(i)) benchmark::DoNotOptimize(record->GetType());
}

// What a load must have brought back: the 1,001 types with their 50 properties, and the values
// (the 2,000 and the one that the type before holds in its "part").
void Loaded(FTypePalette* palette, FInstancePalette* values, FInstancePalette* expected) {
  Check(palette->SlotCount() == 1001, "slots");
  for (std::size_t i = 1; i < palette->SlotCount(); ++i)
    Check(AsTypeBase(palette->Slot(i)->GetType())->Folder()->GetCount() == kProperties, "properties");
  Check(values->Values().SlotCount() == expected->Values().SlotCount(), "values");
}

struct Fixture {
  TypeMaker oldMaker = SetTypeMaker(MakeStandIn);
  Model model{1000};
  FTypeBase* valueType = AsTypeBase(model.types.back()->GetType());
  std::vector<OvValue> numbers = MakeInstances(valueType);
  ~Fixture() { SetTypeMaker(oldMaker); }
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();  // lives to the end of the process
  return *fixture;
}

void BM_BinarySave(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    qm::com::ComPtr<IStorage> storage = MemoryStorage();
    SaveBinary(f.model, storage.Get());
  }
}

void BM_BinaryLoad(benchmark::State& state) {
  Fixture& f = Shared();
  qm::com::ComPtr<IStorage> storage = MemoryStorage();
  SaveBinary(f.model, storage.Get());
  for (auto _ : state) {
    state.PauseTiming();
    {
      qm::com::ComPtr<TestRoot> other = NewRoot(2);
      qm::com::ComPtr<IStream> values;
      Check(storage->OpenStream(u"Values", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &values) == S_OK, "open");
      qm::com::ComPtr<IPersistStorage> face;
      Check(other->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(face.GetAddressOf())) == S_OK,
            "IPersistStorage");
      state.ResumeTiming();
      const HRESULT loaded = face->Load(storage.Get());
      if (loaded != S_OK) std::fprintf(stderr, "load: 0x%08x\n", static_cast<unsigned>(loaded));
      Check(loaded == S_OK, "Load");
      FTypePalette* copy = other->Palette();
      TouchAll(copy);
      FTypeBase* first = AsTypeBase(copy->Slot(1000)->GetType());
      Check(first->InstancePaletteFor(2)->LoadValues(values.Get()) == S_OK, "LoadValues");
      state.PauseTiming();
      Loaded(copy, first->InstancePaletteFor(2), f.valueType->InstancePaletteFor(1));
      face->HandsOffStorage();
      other->Close();
    }
    state.ResumeTiming();
  }
}

void BM_TextSave(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t paletteBytes = 0, valueBytes = 0;
  for (auto _ : state) {
    paletteBytes = PaletteText(f.model.root->Palette()).size();
    valueBytes = ValuesText(f.valueType, f.numbers).size();
  }
  state.counters["palette_bytes"] = static_cast<double>(paletteBytes);
  state.counters["value_bytes"] = static_cast<double>(valueBytes);
}

// The palette text into a fresh document; the value bodies read back over the values they came from.
void BM_TextLoad(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string palette = PaletteText(f.model.root->Palette());
  const std::string values = ValuesText(f.valueType, f.numbers);
  for (auto _ : state) {
    state.PauseTiming();
    {
      qm::com::ComPtr<TestRoot> other = NewRoot(2);
      qm::com::ComPtr<IStream> stream = TextStream(palette);
      qm::com::ComPtr<IStream> valueStream = TextStream(values);
      FORMATETC format{CF_TEXT, nullptr, 0x1000, -1, TYMED_ISTREAM};
      STGMEDIUM medium{};
      medium.tymed = TYMED_ISTREAM;
      medium.pstm = stream.Get();
      state.ResumeTiming();
      Check(other->Palette()->SetData(&format, &medium, FALSE) == S_OK, "SetData");
      LoadValuesText(f.valueType, f.numbers, valueStream.Get());
      state.PauseTiming();
      TouchAll(other->Palette());
      Check(other->Palette()->SlotCount() == 1001, "slots");
      for (std::size_t i = 1; i < other->Palette()->SlotCount(); ++i)
        Check(AsTypeBase(other->Palette()->Slot(i)->GetType())->Folder()->GetCount() == kProperties, "properties");
      Check(ValuesText(f.valueType, f.numbers) == values, "values read back");
      other->Close();
    }
    state.ResumeTiming();
  }
}

// The palette text alone, and the value bodies alone (written and read): where the text time goes.
void BM_TextSavePalette(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(PaletteText(f.model.root->Palette()));
}

void BM_TextSaveValues(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(ValuesText(f.valueType, f.numbers));
}

void BM_TextLoadValues(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string values = ValuesText(f.valueType, f.numbers);
  for (auto _ : state) {
    state.PauseTiming();
    qm::com::ComPtr<IStream> stream = TextStream(values);
    state.ResumeTiming();
    LoadValuesText(f.valueType, f.numbers, stream.Get());
  }
}

// The same values in one SQLite table: a row per property default and per instance value.
void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

sqlite3* OpenMemoryDb() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(":memory:", &db) == SQLITE_OK, "open");
  Exec(db, "CREATE TABLE model(owner TEXT, name TEXT, value INTEGER)");
  return db;
}

void InsertAll(sqlite3* db) {
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO model VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
  Exec(db, "BEGIN");
  auto row = [&](const std::string& owner, const std::string& name, std::int64_t value) {
    sqlite3_bind_text(insert, 1, owner.data(), static_cast<int>(owner.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 3, value);
    Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
    sqlite3_reset(insert);
  };
  for (int t = 0; t < 1000; ++t)
    for (int p = 0; p < kProperties; ++p)
      row("Type" + std::to_string(t), "prop" + std::to_string(p), t * kProperties + p);
  for (int i = 0; i < kInstances; ++i)
    for (int p = 0; p < kProperties; ++p)
      row("value" + std::to_string(i), "prop" + std::to_string(p), i * kProperties + p);
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
}

void BM_SqliteInsert(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    sqlite3* db = OpenMemoryDb();
    state.ResumeTiming();
    InsertAll(db);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
}

void BM_SqliteRead(benchmark::State& state) {
  sqlite3* db = OpenMemoryDb();
  InsertAll(db);
  for (auto _ : state) {
    qm::bench::ReadModelRows(db, 1000u * kProperties + static_cast<std::size_t>(kInstances) * kProperties);
  }
  sqlite3_close(db);
}

// The text writer's dependency ordering at a palette size: CanContain calls per write.
void BM_DependencyOrder(benchmark::State& state) {
  TypeMaker oldMaker = SetTypeMaker(MakeStandIn);
  {
    Model model(static_cast<int>(state.range(0)));
    std::uint64_t calls = 0;
    for (auto _ : state) {
      const std::uint64_t before = canContainCalls;
      benchmark::DoNotOptimize(PaletteText(model.root->Palette()));
      calls = canContainCalls - before;
    }
    state.counters["can_contain"] = static_cast<double>(calls);
    state.counters["per_type"] =
        benchmark::Counter(static_cast<double>(state.range(0)),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetComplexityN(state.range(0));
  }
  SetTypeMaker(oldMaker);
}

}  // namespace

BENCHMARK(BM_BinarySave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSavePalette)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSaveValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextLoadValues)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteInsert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DependencyOrder)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK_MAIN();

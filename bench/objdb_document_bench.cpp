// Whole documents on disk: a document of 1,000 object types with 100 Integer properties each, every
// property with its own value (100,000 values), opened from its .dtl file with every value read,
// saved as .dtl, and written and read as .dtx; beside it in the same run SQLite holds the same
// values in one table of a database file (one insert transaction; a read of all rows).
// BM_PeakMemory opens the document and reads every value in a child process, and fills an
// in-memory SQLite database with the same rows in another; the counters are the children's peak
// resident sizes above an idle child's (kilobytes) and their ratio.
#include "objdb/engine/internal/types/property_desc.h"
#include "objdb/engine/internal/types/property_folder.h"
#include "objdb/engine/internal/documents/root.h"
#include "objdb/engine/internal/types/type_desc_record.h"
#include "objdb/engine/internal/types/type_palette.h"
#include "objdb/engine/internal/persist/value_text.h"
#include "objdb/helpers/ovobj.h"
#include "objdb/tools/process_kinds.h"
#include "bench/objdb_sqlite_rows.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
namespace fs = std::filesystem;

constexpr int kTypes = 1000;
constexpr int kProperties = 100;  // times kTypes: 100,000 values

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// A child of BM_PeakMemory works in its parent's folder.
const char* parentDir = nullptr;

// A scratch folder for the files of one run, removed at exit.
struct Folder {
  fs::path dir = parentDir ? fs::path(parentDir)
                           : fs::temp_directory_path() / ("objdb_document_bench_" + std::to_string(::getpid()));
  Folder() {
    if (!parentDir) {
      fs::remove_all(dir);
      fs::create_directories(dir);
    }
    setenv("QM_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
    Check(tools::RegisterProcessKinds() == S_OK, "kinds");
  }
  ~Folder() {
    if (!parentDir) fs::remove_all(dir);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string Path(const char* name) const { return (dir / name).string(); }
};

Folder& Files() {
  static Folder folder;
  return folder;
}

LONG ValueOf(int type, int property) {
  return type * kProperties + property;
}

qm::com::ComPtr<FRootObjectType> NewDocument() {
  qm::com::ComPtr<IFType> type;
  Check(CreateRootObject(nullptr, IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())) == S_OK, "root");
  qm::com::ComPtr<FRootObjectType> root(AsRoot(type.Get()));
  Check(root && root->InitDefaultValue(root->Null()) == S_OK, "InitNew");
  Check(root->CreateSystemTypes() == S_OK, "system types");
  return root;
}

// The document: types "Type0" to "Type999", each with "prop0" to "prop99" set to their numbers.
qm::com::ComPtr<FRootObjectType> MakeDocument() {
  qm::com::ComPtr<FRootObjectType> root = NewDocument();
  IFTypePalette* palette = root->OwnPalette();
  qm::com::ComPtr<IFTypeDescRecord> integer;
  Check(palette->FindType("Integer", &integer) == S_OK, "Integer");
  for (int t = 0; t < kTypes; ++t) {
    qm::com::ComPtr<IFType> type(new FObjectType(nullptr, 0));
    Check(type->Init() == S_OK, "type");
    qm::com::ComPtr<IFTypeDescRecord> record;
    Check(palette->AddType(type.Get(), ("Type" + std::to_string(t)).c_str(), &record) == S_OK, "AddType");
    PropertyFolder* folder = AsTypeBase(record->GetType())->Folder();
    for (int p = 0; p < kProperties; ++p)
      Check(folder->AddProperty(nullptr, ("prop" + std::to_string(p)).c_str(), integer.Get(), 0, 0) == S_OK,
            "AddProperty");
    // Set on the type's own value: a value given to AddProperty reads as a default, which text leaves out.
    DefaultStack stack(AsTypeBase(record->GetType()));
    Check(stack.get() != nullptr, "stack");
    for (int p = 0; p < kProperties; ++p) {
      LONG value = ValueOf(t, p);
      Check(folder->GetAt(p)->SetValue(stack.get(), reinterpret_cast<OvValue>(&value), -1, 0, TRUE) == S_OK,
            "SetValue");
    }
  }
  return root;
}

qm::com::ComPtr<FRootObjectType> Open(const std::string& name) {
  qm::com::ComPtr<IFType> type;
  Check(qm::ovobj::ovOpenRoot(name.c_str(), IID_IFType, reinterpret_cast<void**>(type.GetAddressOf())) == S_OK, "open");
  return qm::com::ComPtr<FRootObjectType>(AsRoot(type.Get()));
}

void Release(qm::com::ComPtr<FRootObjectType>& root) {
  root->RevokeFromROT(1);
  root.Reset();
}

// Reads every property value of every type and checks it against the number it was given.
void ReadAll(FRootObjectType* root) {
  IFTypePalette* palette = root->OwnPalette();
  for (int t = 0; t < kTypes; ++t) {
    qm::com::ComPtr<IFTypeDescRecord> record;
    Check(palette->FindType(("Type" + std::to_string(t)).c_str(), &record) == S_OK, "FindType");
    FTypeBase* type = AsTypeBase(record->GetType());
    Check(type != nullptr, "type");
    PropertyFolder* folder = type->Folder();
    Check(folder->GetCount() == kProperties, "properties");
    DefaultStack stack(type);
    Check(stack.get() != nullptr, "stack");
    for (int p = 0; p < kProperties; ++p) {
      IFPropertyDesc* property = folder->GetAt(p);
      OvValue value = 0;
      Check(property->GetValue(stack.get(), &value, -1, 0) == S_OK && value, "GetValue");
      Check(*reinterpret_cast<const LONG*>(value) == ValueOf(t, p), "value");
      property->ReleaseValue(stack.get(), value);
    }
  }
}

// The written document, saved once as .dtl and once as .dtx.
struct Documents {
  std::string binary = Files().Path("doc.dtl");
  std::string text = Files().Path("doc.dtx");
  Documents() {
    qm::com::ComPtr<FRootObjectType> root = MakeDocument();
    Check(root->SaveFile(binary.c_str(), FALSE) == S_OK, "save dtl");
    Check(root->SaveFile(text.c_str(), FALSE) == S_OK, "save dtx");
    root->Close();
  }
};

Documents& Written() {
  static Documents documents;
  return documents;
}

// Opens the document from a file and reads every value.
void OpenAndRead(benchmark::State& state, const std::string& name) {
  for (auto _ : state) {
    qm::com::ComPtr<FRootObjectType> root = Open(name);
    ReadAll(root.Get());
    state.PauseTiming();
    Release(root);
    state.ResumeTiming();
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(name));
}

void BM_OpenAndReadDtl(benchmark::State& state) {
  OpenAndRead(state, Written().binary);
}

void BM_OpenAndReadDtx(benchmark::State& state) {
  OpenAndRead(state, Written().text);
}

// Saves the opened document under a new name of the given kind (a copy: the document keeps its own).
void SaveAs(benchmark::State& state, const char* target) {
  qm::com::ComPtr<FRootObjectType> root = Open(Written().binary);
  const std::string name = Files().Path(target);
  for (auto _ : state) {
    Check(root->SaveFile(name.c_str(), FALSE) == S_OK, "save");
    state.PauseTiming();
    fs::remove(name);
    state.ResumeTiming();
  }
  Release(root);
}

void BM_SaveDtl(benchmark::State& state) {
  SaveAs(state, "copy.dtl");
}

void BM_SaveDtx(benchmark::State& state) {
  SaveAs(state, "copy.dtx");
}

// The same values in one SQLite table: a row per property value.
void Exec(sqlite3* db, const char* sql) {
  Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK, sql);
}

sqlite3* OpenDb(const std::string& name) {
  sqlite3* db = nullptr;
  Check(sqlite3_open(name.c_str(), &db) == SQLITE_OK, "open");
  return db;
}

void InsertAll(sqlite3* db) {
  Exec(db, "CREATE TABLE model(owner TEXT, name TEXT, value INTEGER)");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO model VALUES(?,?,?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
  Exec(db, "BEGIN");
  for (int t = 0; t < kTypes; ++t) {
    const std::string owner = "Type" + std::to_string(t);
    for (int p = 0; p < kProperties; ++p) {
      const std::string name = "prop" + std::to_string(p);
      sqlite3_bind_text(insert, 1, owner.data(), static_cast<int>(owner.size()), SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 3, ValueOf(t, p));
      Check(sqlite3_step(insert) == SQLITE_DONE, "insert");
      sqlite3_reset(insert);
    }
  }
  Exec(db, "COMMIT");
  sqlite3_finalize(insert);
}

void ReadRows(sqlite3* db) {
  qm::bench::ReadModelRows(db, static_cast<std::size_t>(kTypes) * kProperties);
}

// One transaction of inserts into a new database file.
void BM_SqliteSave(benchmark::State& state) {
  const std::string name = Files().Path("values.db");
  for (auto _ : state) {
    sqlite3* db = OpenDb(name);
    InsertAll(db);
    sqlite3_close(db);
    state.PauseTiming();
    fs::remove(name);
    state.ResumeTiming();
  }
}

// Opening the database file and reading every row.
void BM_SqliteOpenAndRead(benchmark::State& state) {
  const std::string name = Files().Path("read.db");
  {
    fs::remove(name);
    sqlite3* db = OpenDb(name);
    InsertAll(db);
    sqlite3_close(db);
  }
  for (auto _ : state) {
    sqlite3* db = OpenDb(name);
    ReadRows(db);
    sqlite3_close(db);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(name));
}

// The children of BM_PeakMemory: this program started again with "--child=NAME", so that each one
// starts from a fresh heap.
void OpenDocumentAndRead() {
  qm::com::ComPtr<FRootObjectType> root = Open(Files().Path("doc.dtl"));
  ReadAll(root.Get());
  Release(root);
}

void FillMemoryDatabase() {
  sqlite3* db = OpenDb(":memory:");
  InsertAll(db);
  ReadRows(db);
  sqlite3_close(db);
}

std::string self;

// The peak resident size of this process, in kilobytes ("VmHWM").
long OwnPeak() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (!status) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, status))
    if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
  std::fclose(status);
  return kb;
}

// The peak resident size of a child that runs the named work, in kilobytes.
long ChildPeak(const char* name) {
  const std::string command = "'" + self + "' --child=" + name + " '" + Files().dir.string() + "'";
  std::FILE* child = ::popen(command.c_str(), "r");
  Check(child != nullptr, "popen");
  long kb = -1;
  const int read = std::fscanf(child, "%ld", &kb);
  Check(::pclose(child) == 0 && read == 1 && kb > 0, "child failed");
  return kb;
}

int RunChild(const std::string& name, const char* dir) {
  try {
    parentDir = dir;
    if (name == "document") {
      OpenDocumentAndRead();
    } else if (name == "sqlite") {
      FillMemoryDatabase();
    } else if (name != "idle") {
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), e.what());
    return 1;
  }
  std::printf("%ld\n", OwnPeak());
  return 0;
}

void BM_PeakMemory(benchmark::State& state) {
  Written();
  long document = 0, sqlite = 0;
  for (auto _ : state) {
    const long idle = ChildPeak("idle");
    document = ChildPeak("document") - idle;
    sqlite = ChildPeak("sqlite") - idle;
  }
  state.counters["document_kb"] = static_cast<double>(document);
  state.counters["sqlite_memory_kb"] = static_cast<double>(sqlite);
  state.counters["ratio"] = sqlite > 0 ? static_cast<double>(document) / static_cast<double>(sqlite) : 0.0;
}

}  // namespace

BENCHMARK(BM_OpenAndReadDtl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndReadDtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDtl)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveDtx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteOpenAndRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  self = fs::canonical("/proc/self/exe").string();
  if (argc == 3 && std::string(argv[1]).rfind("--child=", 0) == 0) return RunChild(argv[1] + 8, argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// Name look-ups of the engine (a folder of 1,000 properties, a palette of 4,000 types), asked in
// random letter case, beside a std::map keyed by the same names under the same ASCII case rules;
// and adding 100 properties to a base type that 200 types derive from.
#include "objdb/engine/internal/types/names.h"
#include "objdb/engine/tests/model_stand_ins.h"
#include "platform/base/ascii.h"

#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace qm::objdb;
using namespace qm::objdb::engine;
using namespace qm::objdb::engine::testing;

// Draws until count names have passed all three tests. The generator's output is used directly and
// the seed is fixed, so each run gets the same names. They come back in the order drawn, not
// sorted.
std::vector<std::string> DistinctNames(std::size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::map<std::string, int, qm::text::LessNoCase> seen;
  std::vector<std::string> names;
  const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
  while (names.size() < count) {
    std::string name(1, static_cast<char>('A' + random() % 26));
    // The first character is a letter, and 4 to 17 more follow, so a name has 5 to 18 characters.
    // The - 1 leaves out the terminating zero of kChars.
    for (std::size_t i = 0, n = 4 + random() % 14; i < n; ++i) name += kChars[random() % (sizeof kChars - 1)];
    // The set ignores letter case, so "Abcde" and "ABCDE" count as one name; otherwise a look-up
    // in changed case could match two entries. emplace comes last, so a rejected name never enters
    // the set.
    if (IsValidName(name.c_str()) && !IsReservedTypeName(name) && seen.emplace(name, 0).second) names.push_back(name);
  }
  return names;
}

// Returns every name four times, each copy with its own random letter case, shuffled so that
// look-ups don't follow insertion order: 1,000 names give 4,000 questions. The same names and seed
// give the same list, which is how an engine benchmark and its map counterpart get equal work.
std::vector<std::string> Scrambled(const std::vector<std::string>& names, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> asked;
  for (std::size_t round = 0; round < 4; ++round)
    for (const std::string& name : names) {
      std::string s = name;
      // A number is drawn for each character, digits and underscores included, but only letters
      // change: 'a' (97) becomes 'A' (65).
      for (char& c : s)
        if (random() % 2) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : (c >= 'A' && c <= 'Z' ? c + 32 : c));
      asked.push_back(std::move(s));
    }
  std::shuffle(asked.begin(), asked.end(), random);
  return asked;
}

// One document with an integer type, a type of 1,000 properties and 4,000 types in its palette.
struct Document {
  RecordingSink sink;
  qm::com::ComPtr<TestRoot> root;
  qm::com::ComPtr<IFTypeDescRecord> integer;
  // A plain pointer that holds no reference: it is usable only while the "Owner" type lives, and
  // the constructor's own reference to that type ends with the constructor.
  PropertyFolder* folder = nullptr;
  std::vector<std::string> propertyNames = DistinctNames(1000, 1);
  std::vector<std::string> typeNames = DistinctNames(4000, 2);

  // "Integer" goes in first because its record is the type of each property added below. The name
  // lists are member initializers, so they are already filled here.
  Document() {
    root = qm::com::ComPtr<TestRoot>(new TestRoot(1));
    root->Init();
    qm::com::ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    root->Palette()->AddTypeEx(type.Get(), "Integer", 0, &integer, TRUE);
    qm::com::ComPtr<FObjectType> owner(new FObjectType(root.Get(), 0));
    owner->Init();
    qm::com::ComPtr<IFTypeDescRecord> ownerRecord;
    root->Palette()->AddTypeEx(owner.Get(), "Owner", 0, &ownerRecord, TRUE);
    folder = owner->Folder();
    for (const std::string& name : propertyNames) folder->AddProperty(nullptr, name.c_str(), integer.Get(), 0, 0);
    for (const std::string& name : typeNames) {
      qm::com::ComPtr<IntType> t(new IntType(root.Get()));
      t->Init();
      root->Palette()->AddTypeEx(t.Get(), name.c_str(), 0, nullptr, TRUE);
    }
  }
  // Runs before the members are released, so the root is closed while it is still held.
  ~Document() { root->Close(); }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, and kept until the
// program exits.
Document& Shared() {
  static Document document;
  return document;
}

void BM_FolderFindByName(benchmark::State& state) {
  Document& d = Shared();
  const auto asked = Scrambled(d.propertyNames, 3);
  for (auto _ : state)
    for (const std::string& name : asked) benchmark::DoNotOptimize(d.folder->FindByName(name.c_str()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(asked.size()));
}
BENCHMARK(BM_FolderFindByName);

void BM_MapFindFolderNames(benchmark::State& state) {
  Document& d = Shared();
  std::map<std::string, int, qm::text::LessNoCase> map;
  for (std::size_t i = 0; i < d.propertyNames.size(); ++i) map.emplace(d.propertyNames[i], int(i));
  const auto asked = Scrambled(d.propertyNames, 3);
  for (auto _ : state)
    for (const std::string& name : asked) benchmark::DoNotOptimize(map.find(name.c_str()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(asked.size()));
}
BENCHMARK(BM_MapFindFolderNames);

// FindTypeDesc hands back a reference that must be released, so the measured time includes that
// Release. The names asked are those the constructor put in the palette.
void BM_PaletteFindTypeDesc(benchmark::State& state) {
  Document& d = Shared();
  const auto asked = Scrambled(d.typeNames, 4);
  for (auto _ : state)
    for (const std::string& name : asked) {
      IFTypeDescRecord* record = nullptr;
      d.root->Palette()->FindTypeDesc(name.c_str(), &record);
      record->Release();
    }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(asked.size()));
}
BENCHMARK(BM_PaletteFindTypeDesc);

void BM_MapFindPaletteNames(benchmark::State& state) {
  Document& d = Shared();
  std::map<std::string, int, qm::text::LessNoCase> map;
  for (std::size_t i = 0; i < d.typeNames.size(); ++i) map.emplace(d.typeNames[i], int(i));
  const auto asked = Scrambled(d.typeNames, 4);
  for (auto _ : state)
    for (const std::string& name : asked) benchmark::DoNotOptimize(map.find(name.c_str()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(asked.size()));
}
BENCHMARK(BM_MapFindPaletteNames);

// 100 properties added to a base type that 200 types derive from; each reaches every derived type.
void BM_AddPropertyWith200Derived(benchmark::State& state) {
  RecordingSink sink;
  int64_t added = 0;
  for (auto _ : state) {
    // Each iteration needs a new document, since the base type of the last one already has these
    // property names.
    state.PauseTiming();
    qm::com::ComPtr<TestRoot> root(new TestRoot(1));
    root->Init();
    qm::com::ComPtr<IntType> type(new IntType(root.Get()));
    type->Init();
    qm::com::ComPtr<IFTypeDescRecord> integer;
    root->Palette()->AddTypeEx(type.Get(), "Integer", 0, &integer, TRUE);
    qm::com::ComPtr<FObjectType> base(new FObjectType(root.Get(), 0));
    base->Init();
    qm::com::ComPtr<IFTypeDescRecord> baseRecord;
    root->Palette()->AddTypeEx(base.Get(), "Base", 0, &baseRecord, TRUE);
    // All 200 derive directly from the base, side by side rather than in a chain.
    for (int i = 0; i < 200; ++i) {
      IFType* derived = nullptr;
      base->CreateDerivedType(("Derived" + std::to_string(i)).c_str(), 0, root->Palette(), &derived);
      derived->Release();
    }
    // Made while the clock is stopped, so that building strings is not timed.
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("Property" + std::to_string(i));
    state.ResumeTiming();
    for (const std::string& name : names)
      if (base->Folder()->AddProperty(nullptr, name.c_str(), integer.Get(), 0, 0) == S_OK) ++added;
    state.PauseTiming();
    root->Close();
    root = nullptr;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(added);
  state.counters["properties"] = benchmark::Counter(double(added));
}
BENCHMARK(BM_AddPropertyWith200Derived)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

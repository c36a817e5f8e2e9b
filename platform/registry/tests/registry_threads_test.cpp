// Threads of one process sharing the store: the hive cache and the handle table under concurrent
// writers, readers and handle opening and closing.
#include "platform/registry/registry.h"
#include "platform/registry/tests/registry_fixture.h"

#include <atomic>
#include <thread>

namespace {

using qm::registry::Hive;

constexpr const char kKey[] = "SOFTWARE\\Quelmar\\Threads";

using RegistryThreads = RegistryStoreTest;

void writersAndReaders() {
  constexpr int kWriters = 4;
  constexpr int kReaders = 4;
  constexpr DWORD kWrites = 40;
  ASSERT_EQ(qm::registry::writeDword(Hive::LocalMachine, kKey, "start", 1), ERROR_SUCCESS);
  std::atomic<int> failures{0};
  std::atomic<int> writersDone{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (DWORD i = 0; i < kWrites; ++i) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
          ++failures;
          continue;
        }
        std::string name = std::to_string(w);  // built step by step: GCC 12 -O3 warns on the "w" + ... chain
        name.insert(0, 1, 'w');
        name += '-';
        name += std::to_string(i);
        if (RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4) != ERROR_SUCCESS) {
          ++failures;
        }
        if (RegCloseKey(key) != ERROR_SUCCESS) ++failures;
      }
      ++writersDone;
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      DWORD lastCount = 0;
      while (writersDone.load() < kWriters) {
        HKEY key = nullptr;
        DWORD count = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS ||
            RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                             nullptr, nullptr) != ERROR_SUCCESS ||
            count < lastCount) {
          ++failures;
        }
        lastCount = count;
        RegCloseKey(key);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  std::optional<qm::registry::Key> key = qm::registry::Key::open(Hive::LocalMachine, kKey);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->valueNames().size(), 1u + kWriters * kWrites) << "no write was lost";
}

TEST_F(RegistryThreads, WritersAndReadersShareHivesAndHandles) {
  writersAndReaders();
}

// The same while the hive file is rewritten every few writes: readers' trees are swapped under them.
TEST_F(RegistryThreads, WritersAndReadersShareHivesAndHandlesWhileTheHiveIsRewritten) {
  ::setenv("QM_REGISTRY_JOURNAL_BYTES", "2048", 1);
  writersAndReaders();
  ::unsetenv("QM_REGISTRY_JOURNAL_BYTES");
}

}  // namespace

// Throughput of runTasks for several caps on children running at once.
//
// The child is bench/fake_child, a static program that exits at once (or
// sleeps a given time), found on a PATH of one temporary directory, so the
// figures show the cost of the runner and the kernel's process handling, not
// of the child's work.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "probe/process_runner.h"

namespace {

namespace fs = std::filesystem;

// Puts the fake child on PATH as "probe" for the life of the process.
class ChildOnPath {
 public:
  ChildOnPath() {
    std::string dir = (fs::temp_directory_path() / "netsift-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) std::abort();
    dir_ = dir;
    fs::create_symlink(FAKE_CHILD, dir_ / "probe");
    setenv("PATH", dir_.c_str(), 1);
    // Room for the largest cap's descriptors.
    rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  ~ChildOnPath() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

 private:
  fs::path dir_;
};

ChildOnPath& childOnPath() {
  static ChildOnPath c;
  return c;
}

// Runs state.range(1) tasks of one run each under a cap of state.range(0);
// the child sleeps state.range(2) ms; state.range(3) != 0 captures output.
void runMany(benchmark::State& state) {
  childOnPath();
  const auto cap = static_cast<std::size_t>(state.range(0));
  const auto tasks = static_cast<std::size_t>(state.range(1));
  const bool capture = state.range(3) != 0;
  // Read by the child; set only while no child runs.
  setenv("FAKE_CHILD_SLEEP_MS", std::to_string(state.range(2)).c_str(), 1);
  std::atomic<std::size_t> failed{0};  // runs end on several threads
  for (auto _ : state) {
    netsift::runTasks(tasks,
                      [&](std::size_t, std::size_t step, netsift::RunResult* previous,
                          netsift::RunRequest* next) {
                        if (step == 0) {
                          *next = {"probe", {}, capture};
                          return true;
                        }
                        if (!previous->ok) ++failed;
                        return false;
                      },
                      {.maxRunning = cap});
  }
  if (failed != 0) state.SkipWithError("runs failed");
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * tasks));
}

// Instant children: the runner's own cost per run, and whether more running
// at once helps when nothing waits. Discarding, then capturing.
BENCHMARK(runMany)
    ->ArgNames({"cap", "tasks", "sleep_ms", "capture"})
    ->ArgsProduct({{1, 4, 16, 64, 256, 512, 1024, 2048, 4096}, {8192}, {0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Children that wait, as ping does for a host that never answers: here the
// cap decides how many rounds of waiting a long list needs.
BENCHMARK(runMany)
    ->ArgNames({"cap", "tasks", "sleep_ms", "capture"})
    ->ArgsProduct({{64, 256, 512, 1024, 2048, 4096, 8192}, {8192}, {500}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();

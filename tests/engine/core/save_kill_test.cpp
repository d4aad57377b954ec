// Saves interrupted by SIGKILL: a child process saves graph.json, variables.json and
// resources.json in a loop through the real save functions, alternating between two states of the
// project, and is killed at random moments. Each file must then hold one of the two
// complete texts, never a truncated or mixed one.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/cvar/cvar_file.h"
#include "engine/core/graph/graph_save.h"
#include "engine/core/resource_registry.h"
#include "engine/core/resource/resources_file.h"
#include "graph_fixture.h"
#include "support/sanitizer.h"
#include "support/test_dirs.h"

namespace {

class SaveKillTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    // Enough components and variables that a save takes many write calls.
    for (int i = 0; i < 60; ++i) project_->root->AddComponent(make_recording("C" + std::to_string(i)));
    globals_.resize(120);
    CvarTreePushBranch("globals", CvarTreeTargetRoot, nullptr);
    for (size_t i = 0; i < globals_.size(); ++i) {
      CvarTreeRegisterFloat(&globals_[i], "level" + std::to_string(i), 0.0f, 0, 1);
    }
    CvarTreePopBranch();
    for (int i = 0; i < 150; ++i) {
      textures_.push_back(static_cast<TextureResource*>(
          add_texture_resource(CurrentRegistry, "texture" + std::to_string(i), nullptr)));
    }
    save_dir_ = dir_;
    if (std::filesystem::is_directory("/dev/shm")) {
      save_dir_ = "/dev/shm/solvane_save_kill_" + std::to_string(getpid());
      std::filesystem::create_directories(save_dir_);
    }
  }
  void TearDown() override {
    if (save_dir_ != dir_) std::filesystem::remove_all(save_dir_);
    for (TextureResource* texture : textures_) delete texture;  // the registry owns nothing
    CurrentRegistry->resources.clear();
    cvar_tree_reset_for_tests();
    GraphTest::TearDown();
  }

  // State 0 or 1 of every saved value.
  void SetState(int state) {
    for (EngineComponent* component : project_->root->components) {
      static_cast<RecordingComponent*>(component)->amount.value[0] = state ? 0.75f : 0.25f;
    }
    for (Cvar& v : globals_) v.value[0] = state ? 0.875f : 0.125f;
    for (size_t i = 0; i < textures_.size(); ++i) {
      textures_[i]->path = (state ? "textures/new/" : "textures/old/") + std::to_string(i) + ".png";
    }
  }
  bool SaveAll() {
    return SaveGraph(graph_path()) && CvarTreeSave(&CvarTreeRoot, variables_path()) &&
           SaveResources(resources_path());
  }
  std::string graph_path() const { return (save_dir_ / "graph.json").string(); }
  std::string variables_path() const { return (save_dir_ / "variables.json").string(); }
  std::string resources_path() const { return (save_dir_ / "resources.json").string(); }

  std::deque<Cvar> globals_;
  std::vector<TextureResource*> textures_;
  // On a memory file system where there is one: a kill behaves the same there, and the
  // loop does not wait on the disk's flushes.
  std::filesystem::path save_dir_;  // Cvars do not move: the tree points at them
};

TEST_F(SaveKillTest, KilledSavesLeaveTheOldOrTheNewCompleteFile) {
  std::string graph_text[2], variables_text[2], resources_text[2];
  auto started = std::chrono::steady_clock::now();
  for (int state : {1, 0}) {  // state 0 is on disk when the loop starts
    SetState(state);
    ASSERT_TRUE(SaveAll());
    graph_text[state] = testsupport::read_file(graph_path());
    variables_text[state] = testsupport::read_file(variables_path());
    resources_text[state] = testsupport::read_file(resources_path());
  }
  ASSERT_NE(graph_text[0], graph_text[1]);
  ASSERT_NE(variables_text[0], variables_text[1]);
  ASSERT_NE(resources_text[0], resources_text[1]);
  ASSERT_GT(graph_text[0].size(), 10000u);

  // Kill moments spread over about two save cycles of this build on this machine.
  auto cycle = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  std::mt19937 random(1234);
  std::uniform_int_distribution<int> delay_us(0, static_cast<int>(cycle.count()));
#if SOLVANE_TEST_ASAN
  constexpr int kIterations = 60;  // the sanitized build saves many times slower
#else
  constexpr int kIterations = 200;
#endif
  int killed_mid_write = 0;  // a temporary file was left: the kill hit a write
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    // The child reports its first complete save through the pipe, so that every kill
    // lands while it is saving (not while a loaded machine is still starting it).
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(ready[0]);
      for (int state = 1;; state ^= 1) {
        SetState(state);
        if (!SaveAll()) _exit(3);
        if (ready[1] >= 0) {
          char byte = 1;
          if (write(ready[1], &byte, 1) != 1) _exit(4);
          close(ready[1]);
          ready[1] = -1;
        }
      }
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the saving child ended before its first save";
    close(ready[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended by itself, status " << status;
    ASSERT_EQ(WTERMSIG(status), SIGKILL);
    // Each kill's temporary file has a name of its own: counted, then removed.
    bool left_one = false;
    for (const std::string& target : {graph_path(), variables_path(), resources_path()}) {
      for (const std::string& name : testsupport::temporaries_beside(target)) {
        left_one = true;
        std::filesystem::remove(save_dir_ / name);
      }
    }
    if (left_one) ++killed_mid_write;

    std::string graph = testsupport::read_file(graph_path());
    std::string variables = testsupport::read_file(variables_path());
    ASSERT_TRUE(graph == graph_text[0] || graph == graph_text[1])
        << "iteration " << iteration << ": graph.json holds " << graph.size() << " bytes";
    ASSERT_TRUE(variables == variables_text[0] || variables == variables_text[1])
        << "iteration " << iteration << ": variables.json holds " << variables.size() << " bytes";
    std::string resources = testsupport::read_file(resources_path());
    ASSERT_TRUE(resources == resources_text[0] || resources == resources_text[1])
        << "iteration " << iteration << ": resources.json holds " << resources.size() << " bytes";
  }
  // The random moments must also land inside file writes for the test to mean anything
  // (in the sanitized build the text is made so slowly that few do).
#if !SOLVANE_TEST_ASAN
  EXPECT_GT(killed_mid_write, 0);
#endif
  std::printf("%d kills, %d of them during a write\n", kIterations, killed_mid_write);
}

}  // namespace

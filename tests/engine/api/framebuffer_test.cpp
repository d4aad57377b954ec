// Framebuffers: applying (slot checks, render size, colour slots), limits, attaching to
// the current and to other framebuffers, and the save/restore stack.
#include "engine/api/grd_framebuffer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/api/texture.h"
#include "support/test_dirs.h"
#include "system/log.h"

namespace {

using GFXAPI::Framebuffer;
using GFXAPI::Texture;

// Framebuffers only read the handle's size and type: no device needed.
Texture handle(uint32_t width, uint32_t height, GFXAPI::ImageType type) {
  Texture texture;
  // No image is created behind this id. The size and type set below are what the tests expect the
  // framebuffer to work from.
  texture.id = 1;
  texture.width = width;
  texture.height = height;
  texture.type = type;
  return texture;
}

class Framebuffers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testsupport::fresh_dir();
    // The working directory changes before the log is reset, so that app_log.txt is written into
    // this test's own fresh directory, where Log() reads it.
    cwd_ = std::make_unique<testsupport::ScopedCwd>(dir_);
    log_reset_for_tests();
    // The current framebuffer is process-wide state, so each test starts by clearing it.
    fbBind(nullptr);
  }
  // The stack is emptied before the unbind because a pop makes the saved framebuffer current
  // again. This matters after the stack test, which ends with seven entries still saved. The log
  // is reset while the test's directory is still the working one.
  void TearDown() override {
    while (fbStackDepth() > 0) fbPop();
    fbBind(nullptr);
    log_reset_for_tests();
    cwd_.reset();
  }
  std::string Log() const { return testsupport::read_file(dir_ / "app_log.txt"); }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  std::filesystem::path dir_;
  // Held by pointer so that the directory change can start in SetUp, once dir_ is known, and end
  // at a chosen point in TearDown.
  std::unique_ptr<testsupport::ScopedCwd> cwd_;
};

// Each row fills a new framebuffer, makes it current and compares the measured size, the colour
// slots and the log. A texture of the wrong kind for its slot is reported, but it still counts
// towards the size.
TEST_F(Framebuffers, ApplyingChecksSlotsAndMeasures) {
  Texture colour = handle(1920, 1080, GFXAPI::IMG_RGBA8);
  Texture colour_small = handle(640, 480, GFXAPI::IMG_RGBA16F);
  Texture depth = handle(1920, 1080, GFXAPI::IMG_DEPTH32F);
  Texture depth_stencil = handle(800, 600, GFXAPI::IMG_DEPTH32F_STENCIL8);
  Texture stencil = handle(1920, 1080, GFXAPI::IMG_STENCIL8);
  struct Attach {
    // Slot 0 is depth, slot 1 is stencil and slots 2 to 5 are colour.
    int slot;
    Texture* texture;
    int mip;
  };
  struct Row {
    const char* what;
    std::vector<Attach> attachments;
    int width, height;
    // Slot numbers as passed to fbAttach, in ascending order, not indices counted from the first
    // colour slot.
    std::vector<int> colour_slots;
    const char* error;  // expected error text, or null
  };
  // Where sizes differ, the smaller one is expected: 1920 x 1080 at mip 1 gives 960 x 540, which
  // wins over the 1920 x 1080 depth texture.
  const std::vector<Row> rows = {
      {"colour at mip 1 with depth", {{2, &colour, 1}, {0, &depth, 0}}, 960, 540, {2}, nullptr},
      {"colour slots 3 and 5", {{3, &colour, 0}, {5, &colour_small, 0}}, 640, 480, {3, 5}, nullptr},
      {"depth with stencil in both depth slots", {{0, &depth_stencil, 0}, {1, &depth_stencil, 0}}, 800, 600, {},
       nullptr},
      {"stencil only", {{1, &stencil, 0}}, 1920, 1080, {}, nullptr},
      {"colour in the depth slot still measures", {{0, &colour_small, 0}}, 640, 480, {},
       "Trying to bind COLOR texture to DEPTH attachment:fb"},
      {"depth in the stencil slot", {{1, &depth, 0}}, 1920, 1080, {}, "Trying to bind texturetype 3 to STENCIL attachment:fb"},
      {"depth in a colour slot is still a colour slot", {{4, &depth, 0}}, 1920, 1080, {4},
       "Trying to bind DEPTH/STENCIL texture to COLOR attachment:fb"},
      {"nothing attached keeps 0 x 0", {}, 0, 0, {}, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    log_reset_for_tests();
    // Each row starts without a log file, so an error from an earlier row cannot satisfy or spoil
    // this one.
    std::filesystem::remove(dir_ / "app_log.txt");
    std::unique_ptr<Framebuffer> fb = fbCreate("fb");
    EXPECT_TRUE(fb->dirty);
    for (const Attach& a : row.attachments) {
      // Attaching succeeds even for a texture of the wrong kind, since the kind is checked only
      // when the framebuffer is applied.
      EXPECT_EQ(fbAttach(fb.get(), a.slot, a.texture), 1);
      // The mip can still be set after attaching because this framebuffer is not current, so
      // nothing is measured until setcurrent below.
      fb->attachments[a.slot].mip = a.mip;
    }
    EXPECT_EQ(fb->render_width, 0);  // not current: attaching only marks it dirty
    EXPECT_EQ(setcurrent(fb.get()), 1);
    EXPECT_FALSE(fb->dirty);
    EXPECT_EQ(fb->render_width, row.width);
    EXPECT_EQ(fb->render_height, row.height);
    // Only the first colour_count entries of the array are compared.
    EXPECT_EQ(std::vector<int>(fb->colour_slots, fb->colour_slots + fb->colour_count), row.colour_slots);
    // A row that logs nothing may leave no file, which counts as an empty log.
    const std::string log = std::filesystem::exists(dir_ / "app_log.txt") ? Log() : "";
    if (row.error) {
      EXPECT_NE(log.find(row.error), std::string::npos) << log;
      EXPECT_NE(log.find("setcurrent"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("Trying to bind"), std::string::npos) << log;
    }
  }
}

TEST_F(Framebuffers, EmptyingEverySlotKeepsTheLastSizeAndLimitsCut) {
  Texture colour = handle(1920, 1080, GFXAPI::IMG_RGBA8);
  std::unique_ptr<Framebuffer> fb = fbCreate("limits");
  fbAttach(fb.get(), 2, &colour);
  setcurrent(fb.get());
  // A null texture empties the slot. The next setcurrent then finds nothing to measure and leaves
  // 1920 x 1080 in place.
  fbAttach(fb.get(), 2, nullptr);
  setcurrent(fb.get());
  EXPECT_EQ(fb->colour_count, 0);
  EXPECT_EQ(fb->render_width, 1920);
  EXPECT_EQ(fb->render_height, 1080);

  struct Row {
    uint32_t limit_w, limit_h, width, height;
  };
  // A limit of 0 means no limit, and each axis is cut separately: 4000 x 500 leaves the width at
  // 1920 and cuts the height from 1080 to 500.
  for (const Row& row : {Row{0, 0, 1920, 1080}, Row{800, 0, 800, 1080}, Row{4000, 500, 1920, 500},
                         Row{1920, 1080, 1920, 1080}}) {
    fb->width_limit = row.limit_w;
    fb->height_limit = row.limit_h;
    EXPECT_EQ(fb->GetWidth(), row.width) << row.limit_w;
    EXPECT_EQ(fb->GetHeight(), row.height) << row.limit_h;
  }
  // Refusals return 0: no framebuffer, or a slot outside 0 to 5.
  EXPECT_EQ(fbAttach(nullptr, 2, &colour), 0);
  EXPECT_EQ(fbAttach(fb.get(), 6, &colour), 0);
  EXPECT_EQ(fbAttach(fb.get(), -1, &colour), 0);
  EXPECT_FALSE(fb->dirty);  // refused attachments change nothing
}

TEST_F(Framebuffers, AttachingToTheCurrentOneAppliesAtOnceOthersWait) {
  Texture big = handle(512, 256, GFXAPI::IMG_RGBA8);
  Texture small = handle(64, 32, GFXAPI::IMG_RGBA8);
  std::unique_ptr<Framebuffer> current = fbCreate("current");
  std::unique_ptr<Framebuffer> other = fbCreate("other");
  fbBind(current.get());
  EXPECT_EQ(fbGetCurrent(), current.get());
  fbAttach(current.get(), 2, &big);
  // Clean without another bind, because fbAttach applied the change itself.
  EXPECT_FALSE(current->dirty);
  EXPECT_EQ(current->render_width, 512);

  fbAttach(other.get(), 2, &small);
  EXPECT_TRUE(other->dirty);
  EXPECT_EQ(other->render_width, 0);
  // fbUpdate applies another framebuffer and leaves the current one current.
  fbUpdate(other.get());
  EXPECT_FALSE(other->dirty);
  EXPECT_EQ(other->render_width, 64);
  EXPECT_EQ(fbGetCurrent(), current.get());
  EXPECT_EQ(fbStackDepth(), 0);

  // A further attachment marks an already applied framebuffer dirty again, and the bind below
  // applies it.
  fbAttach(other.get(), 3, &big);
  EXPECT_TRUE(other->dirty);
  fbBind(other.get());
  EXPECT_FALSE(other->dirty);
  EXPECT_EQ(other->colour_count, 2);
  EXPECT_EQ(fbGetCurrent(), other.get());
}

TEST_F(Framebuffers, StackSavesSevenAndReportsOverflowAndUnderflow) {
  std::vector<std::unique_ptr<Framebuffer>> fbs;
  // Seven framebuffers to fill the stack and an eighth to be current when the push is refused.
  for (int i = 0; i < 8; ++i) fbs.push_back(fbCreate("fb" + std::to_string(i)));
  // Push fb0..fb6 while fb(i) is current, leaving fb7 current.
  for (int i = 0; i < 7; ++i) {
    fbBind(fbs[i].get());
    fbPush();
    EXPECT_EQ(fbStackDepth(), i + 1);
  }
  fbBind(fbs[7].get());
  fbPush();
  EXPECT_EQ(fbStackDepth(), 7);
  EXPECT_NE(Log().find("Framebuffer stack overflow! (current top:<default>)"), std::string::npos) << Log();
  EXPECT_NE(Log().find("fbPush"), std::string::npos);
  EXPECT_EQ(fbGetCurrent(), fbs[7].get());  // unchanged by the refused push

  // Pops run in reverse order of the pushes, from fb6 down to fb0, and fb7 is never restored
  // because its push was refused.
  for (int i = 6; i >= 0; --i) {
    fbPop();
    EXPECT_EQ(fbGetCurrent(), fbs[i].get()) << i;
  }
  EXPECT_EQ(fbStackDepth(), 0);
  // A pop on the empty stack is logged and leaves fb0 current.
  fbPop();
  EXPECT_NE(Log().find("Framebuffer stack underflow! (current bottom:fb0)"), std::string::npos) << Log();
  EXPECT_EQ(fbGetCurrent(), fbs[0].get());

  // fbUpdate on a full stack still applies and keeps the current framebuffer.
  Texture colour = handle(32, 16, GFXAPI::IMG_RGBA8);
  // The same framebuffer may be saved repeatedly: all seven entries are fb0.
  for (int i = 0; i < 7; ++i) fbPush();
  fbAttach(fbs[3].get(), 2, &colour);
  fbUpdate(fbs[3].get());
  EXPECT_EQ(fbs[3]->render_width, 32);
  EXPECT_EQ(fbGetCurrent(), fbs[0].get());
  // All seven entries are still there, so fbUpdate neither dropped one nor left one behind.
  EXPECT_EQ(fbStackDepth(), 7);
}

TEST_F(Framebuffers, PushingNoneRestoresNoneAndDestroyedFramebuffersAreForgotten) {
  fbPush();  // no framebuffer current
  std::unique_ptr<Framebuffer> fb = fbCreate("short-lived");
  fbBind(fb.get());
  fbPush();
  fb.reset();  // current and saved: both forgotten
  EXPECT_EQ(fbGetCurrent(), nullptr);
  EXPECT_NE(Log().find("No framebuffer is current"), std::string::npos);
  // Neither pop may bring back the destroyed framebuffer: both leave none current.
  fbPop();
  EXPECT_EQ(fbGetCurrent(), nullptr);
  fbPop();
  EXPECT_EQ(fbGetCurrent(), nullptr);
  EXPECT_EQ(fbStackDepth(), 0);
}

}  // namespace

/*
 * Checks how shader text is preprocessed: includes and inline defines are spliced in between
 * markers, notes turn into comments, and a failure yields error messages. Tests that need files
 * write them to a scratch asset folder, then either call load, which empties the fixture's lists
 * and reads a file, or pass a text straight to shaderPreprocessInclude with a name such as
 * [text:t] as its current path. Expected texts are spelled out in full where line numbering
 * matters, since each #line must bring the count back to the including text. Separate tests
 * without the fixture cover the text of defines, the stage tags and MurmurHash3.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "system/murmur_hash3.h"
#include "engine/api/shader/shader_preprocessor.h"
#include "engine/api/shader/shader_types.h"
#include "support/scratch_test.h"
#include "support/test_dirs.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "system/log.h"

namespace {

namespace fs = std::filesystem;
using testsupport::read_file;
using testsupport::write_file;

// A scratch asset folder as the asset base, the working folder beside it.
class Preprocessor : public testsupport::ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    assets_ = dir_ / "assets";
    fs::create_directories(assets_);
    // From here on, names such as shaders/inc.glsl are looked up under assets_, while the log and
    // the .pp dump land in dir_ beside it.
    dataSetBasePath((assets_.string() + "/").c_str());
    EventLog::Clear();
  }

  // Writing a name again replaces the file, which the line ending test relies on to load two
  // versions under one path.
  void asset(const std::string& name, const std::string& text) { write_file(assets_ / name, text); }

  // Empties both lists first, so after a call they describe that load alone and a test may load
  // several files in turn.
  PreprocessResult load(const std::string& path, const ShaderDefines& defines = {}) {
    included_.clear();
    notes_.clear();
    return shaderLoadPreprocessInclude(path, defines, included_, notes_);
  }

  fs::path assets_;
  // Filled by load: the paths of the spliced files and the texts of the notes.
  std::vector<std::string> included_, notes_;
};

TEST_F(Preprocessor, QuotedIncludesResolveFromTheIncludingFileAndMarkersCarryFileAndLine) {
  asset("shaders/x/main.fsh", "l1\nl2\nl3\nl4\n#include \"b.glsl\"\nl6\n");
  asset("shaders/x/b.glsl", "b1\n#include \"c.glsl\"\nb3\n");
  asset("shaders/x/c.glsl", "c1\n");
  PreprocessResult r = load("shaders/x/main.fsh");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.errors.empty());
  EXPECT_EQ(r.text,
            "l1\nl2\nl3\nl4\n"
            "// -- Include file b.glsl follows:\n#line 1 \"b.glsl\"\n"
            "b1\n"
            "// -- Include file c.glsl follows:\n#line 1 \"c.glsl\"\n"
            "c1\n"
            "// -- Include file c.glsl done\n#line 3 \"shaders/x/b.glsl\"\n"
            "b3\n"
            "// -- Include file b.glsl done\n#line 6 \"shaders/x/main.fsh\"\n"
            "l6\n");
  // Nested includes complete first; the top file is not listed.
  EXPECT_EQ(included_, (std::vector<std::string>{"shaders/x/c.glsl", "shaders/x/b.glsl"}));
}

// A repeated #include is spliced once, while #include_multiple splices the file each time and
// lists it each time.
TEST_F(Preprocessor, IncludeOnceAndIncludeMultiple) {
  asset("shaders/inc.glsl", "inc\n");
  asset("shaders/once.fsh", "#include <shaders/inc.glsl>\n#include <shaders/inc.glsl>\nend\n");
  asset("shaders/multi.fsh",
        "#include_multiple <shaders/inc.glsl>\n#include_multiple <shaders/inc.glsl>\nend\n");
  PreprocessResult once = load("shaders/once.fsh");
  ASSERT_TRUE(once.ok);
  EXPECT_EQ(included_, std::vector<std::string>{"shaders/inc.glsl"});
  // The second line spliced nothing but still occupies its line, so "end" is line 3.
  EXPECT_EQ(once.text,
            "// -- Include file shaders/inc.glsl follows:\n#line 1 \"shaders/inc.glsl\"\ninc\n"
            "// -- Include file shaders/inc.glsl done\n#line 2 \"shaders/once.fsh\"\n\nend\n");

  PreprocessResult multi = load("shaders/multi.fsh");
  ASSERT_TRUE(multi.ok);
  EXPECT_EQ(included_, (std::vector<std::string>{"shaders/inc.glsl", "shaders/inc.glsl"}));
  // The newline in the search text keeps the marker lines, which contain inc.glsl, from matching.
  // If the first search found nothing, npos + 1 wraps to 0 and the second search finds nothing
  // either, so the check still fails.
  size_t first = multi.text.find("inc\n");
  EXPECT_NE(multi.text.find("inc\n", first + 1), std::string::npos);
}

TEST_F(Preprocessor, CrlfAndLfGiveTheSameOutput) {
  asset("shaders/inc.glsl", "a\r\n\r\nb");
  // This version ends without a newline and the later one has it, so the comparison also shows
  // that a missing final line end is supplied.
  asset("shaders/main.fsh", "x\r\n#include <shaders/inc.glsl>\r\n#note hi\r\ny");
  PreprocessResult crlf = load("shaders/main.fsh");
  // The same paths are written over, because the file names appear in the markers and other names
  // would make the texts differ.
  asset("shaders/inc.glsl", "a\n\nb");
  asset("shaders/main.fsh", "x\n#include <shaders/inc.glsl>\n#note hi\ny\n");
  PreprocessResult lf = load("shaders/main.fsh");
  ASSERT_TRUE(crlf.ok && lf.ok);
  EXPECT_EQ(crlf.text.find('\r'), std::string::npos);
  EXPECT_EQ(crlf.text, lf.text);
}

// A note with no text after it, or with just a space, is turned into a comment but not collected.
TEST_F(Preprocessor, NotesBecomeCommentsAndAreCollected) {
  std::vector<std::string> included, notes;
  PreprocessResult r =
      shaderPreprocessInclude("#note first\n#note\n#note \nkeep\n", "[text:n]", {}, included, notes);
  ASSERT_TRUE(r.ok);
  // The first two characters are overwritten with slashes, so "#note first" becomes "//ote first"
  // and the line keeps its length and place.
  EXPECT_EQ(r.text, "//ote first\n//ote\n//ote \nkeep\n");
  // The note is everything after "#note", including the leading space.
  EXPECT_EQ(notes, std::vector<std::string>{" first"});
}

TEST_F(Preprocessor, InlinePastesDefineValuesWithMarkers) {
  // The inner value has no final newline, yet its closing marker must start on a line of its own.
  ShaderDefines defines{{"INLINE_BLOCK", "a = 1;\n#inline <INLINE_INNER>\n"}, {"INLINE_INNER", "b = 2;"}};
  std::vector<std::string> included, notes;
  PreprocessResult r = shaderPreprocessInclude(
      "top\n#inline <INLINE_BLOCK>\n#inline <INLINE_MISSING>\n#inline no brackets\nend\n", "s/t.fsh", defines,
      included, notes);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text,
            "top\n"
            "// -- Inline define _INLINE_BLOCK_ follows\n"
            "a = 1;\n"
            "// -- Inline define _INLINE_INNER_ follows\n"
            "b = 2;\n"
            "// -- Inline file _INLINE_INNER_ done\n#line 3 \"INLINE_BLOCK\"\n"
            "// -- Inline file _INLINE_BLOCK_ done\n#line 3 \"s/t.fsh\"\n"
            "\n\nend\n");
}

TEST_F(Preprocessor, IncludeAndInlineCyclesAreReportedOnceAndStop) {
  asset("shaders/self.glsl", "#include <shaders/self.glsl>\n");
  asset("shaders/a.glsl", "#include \"b.glsl\"\n");
  asset("shaders/b.glsl", "#include <shaders/a.glsl>\n");
  asset("shaders/loop.fsh", "#include <shaders/a.glsl>\n");
  // The same file met again under another spelling: each spelling would nest one level
  // deeper, until the path grew too long to open.
  asset("shaders/dot.glsl", "#include \"./dot.glsl\"\n");
  asset("shaders/x/up.glsl", "#include_multiple \"../x/up.glsl\"\n");
  // Following these two by hand: c.glsl leads to shaders/./d.glsl, and that to shaders/././c.glsl.
  // This is the first file again, although the path text is new, so comparing path texts would not
  // stop the loop.
  asset("shaders/c.glsl", "#include \"./d.glsl\"\n");
  asset("shaders/d.glsl", "#include \"./c.glsl\"\n");
  // One starting text per row; expected is a part of the message that must appear, not the whole
  // of it.
  struct Row {
    const char* label;
    std::string text;
    ShaderDefines defines;
    const char* expected;
  } rows[] = {
      {"self include", "#include <shaders/self.glsl>\n", {}, "Include cycle: <shaders/self.glsl>"},
      {"two-file include", "#include <shaders/loop.fsh>\n", {}, "Include cycle: <shaders/a.glsl>"},
      {"self include through ./", "#include <shaders/dot.glsl>\n", {}, "Include cycle: <shaders/./dot.glsl>"},
      {"self include through ..", "#include <shaders/x/up.glsl>\n", {}, "Include cycle: <shaders/x/../x/up.glsl>"},
      {"two files, each spelt anew", "#include <shaders/c.glsl>\n", {}, "Include cycle: <shaders/././c.glsl>"},
      {"self inline", "#inline <INLINE_X>\n", {{"INLINE_X", "#inline <INLINE_X>\n"}}, "Inline cycle"},
      {"inline through include",
       "#inline <INLINE_Y>\n",
       {{"INLINE_Y", "#include_multiple <shaders/y.glsl>\n"}},
       "Inline cycle"},
  };
  // The rows merely name this file, so it is enough for it to exist before the loop runs. It
  // closes the loop from a define to a file and back to the same define.
  asset("shaders/y.glsl", "#inline <INLINE_Y>\n");
  for (const Row& row : rows) {
    std::vector<std::string> included, notes;
    PreprocessResult r = shaderPreprocessInclude(row.text, "[text:t]", row.defines, included, notes);
    EXPECT_FALSE(r.ok) << row.label;
    // The levels around the cycle must not add errors of their own while the nesting unwinds.
    ASSERT_EQ(r.errors.size(), 1u) << row.label;
    EXPECT_NE(r.errors[0].find(row.expected), std::string::npos) << row.label << ": " << r.errors[0];
  }
}

TEST_F(Preprocessor, FailuresReachTheLogAndTheEventLogAsData) {
  // The percent signs are part of the folder and file names. They must come out unchanged, which
  // would fail if a message were ever used as a format string.
  asset("shaders/100%s/main.fsh", "ok\n#include \"missing%d.glsl\"\nnot reached\n");
  PreprocessResult r = load("shaders/100%s/main.fsh");
  EXPECT_FALSE(r.ok);
  // The line before the failing include was fine, but a failed load gives back no partial text.
  EXPECT_TRUE(r.text.empty());
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0],
            "    Failed to load include file <missing%d.glsl> Base file:<shaders/100%s/main.fsh> Local base "
            "file:<shaders/100%s>");
  // The event log gets one heading for the load, followed by the same error text the result
  // carries.
  EXPECT_EQ(EventLog::Text(),
            "Failed to preprocess: <shaders/100%s/main.fsh> base path:<shaders/100%s>\n" + r.errors[0] + "\n");
  std::string log = read_file(dir_ / "app_log.txt");
  EXPECT_NE(log.find("Failed to preprocess: <shaders/100%s/main.fsh>"), std::string::npos);

  // Here the top file itself is missing, which is logged with a message different from that for a
  // missing include.
  EXPECT_FALSE(load("shaders/nope.fsh").ok);
  EXPECT_NE(read_file(dir_ / "app_log.txt").find("Failed to load shader file <shaders/nope.fsh>"),
            std::string::npos);

  std::vector<std::string> included, notes;
  // No name at all, a name without delimiters, and a bracket that is not closed: each must be an
  // error, unlike a malformed #inline, which leaves an empty line.
  for (const char* bad : {"#include\n", "#include x\n", "#include <never closed\n"}) {
    PreprocessResult p = shaderPreprocessInclude(bad, "[text:t]", {}, included, notes);
    EXPECT_FALSE(p.ok) << bad;
    ASSERT_EQ(p.errors.size(), 1u) << bad;
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(p.errors[0].rfind("Failed to parse #include line <", 0), 0u) << bad;
  }
}

// Where includes lead, from a component's text (no folder of its own) and from files:
// a quoted name lies beside the file that holds it, also in a file a text included, and
// ".." may move about inside the asset folder. Names that lead out of it (through "..",
// as absolute paths, through a link), also from an included file, are refused before
// anything is opened, with an error that says so: the outside file's text reaches
// neither the result nor the messages. A missing file keeps its own error.
TEST_F(Preprocessor, IncludesResolveInsideTheAssetFolderAndEscapesAreRefused) {
  // The file really exists beside the asset folder, so a refusal cannot be mistaken for a missing
  // file, and its text is easy to search for in results and messages.
  write_file(dir_ / "outside.glsl", "OUTSIDE_SECRET\n");
  asset("shaders/inc.glsl", "inside\n");
  asset("shaders/x/main.fsh", "");  // the folder the quoted rows include from
  asset("shaders/a.glsl", "#include \"b.glsl\"\n");
  asset("shaders/b.glsl", "beside\n");
  // Paths are joined as written and not shortened. From shaders/x/y this gives
  // shaders/x/y/../z/leaf.glsl, whose own include then gives shaders/x/y/../z/../../inc.glsl,
  // which is shaders/inc.glsl.
  asset("shaders/x/y/deep.glsl", "#include \"../z/leaf.glsl\"\n");
  asset("shaders/x/z/leaf.glsl", "#include \"../../inc.glsl\"\nleaf\n");
  asset("shaders/x/up.glsl", "#include \"../inc.glsl\"\n");
  // From shaders, the first .. reaches the asset folder and the second leaves it.
  asset("shaders/escape.glsl", "#include \"../../outside.glsl\"\n");
  asset("shaders/via_link.glsl", "#include \"linked.glsl\"\n");
  // The link's own path contains no .. and lies inside the assets, so the path text alone does not
  // show that it leads out.
  fs::create_symlink(dir_ / "outside.glsl", assets_ / "shaders" / "linked.glsl");
  const std::string absolute = (dir_ / "outside.glsl").string();
  // An empty refused means the row must resolve, and included then gives the expected paths,
  // innermost first.
  struct Row {
    const char* label;
    std::string line;
    const char* current_path;
    std::vector<std::string> included;  // when it resolves
    std::string refused;                // the name the error gives, when it is refused
  } rows[] = {
      {"quoted from a text, then beside the included file", "#include \"shaders/a.glsl\"", "[text:t]",
       {"shaders/b.glsl", "shaders/a.glsl"}, ""},
      {"nested folders, up and down", "#include <shaders/x/y/deep.glsl>", "[text:t]",
       {"shaders/x/y/../z/../../inc.glsl", "shaders/x/y/../z/leaf.glsl", "shaders/x/y/deep.glsl"}, ""},
      {"quoted .. from a file", "#include \"../inc.glsl\"", "shaders/x/main.fsh", {"shaders/x/../inc.glsl"}, ""},
      {"quoted .. in a file a text included", "#include \"shaders/x/up.glsl\"", "[text:t]",
       {"shaders/x/../inc.glsl", "shaders/x/up.glsl"}, ""},
      {"through .. but inside", "#include <shaders/x/../inc.glsl>", "[text:t]", {"shaders/x/../inc.glsl"}, ""},
      {"one folder up", "#include <../outside.glsl>", "[text:t]", {}, "../outside.glsl"},
      {"down then further up", "#include <shaders/../../outside.glsl>", "[text:t]", {},
       "shaders/../../outside.glsl"},
      {"quoted, up from the including folder", "#include \"../../../outside.glsl\"", "shaders/x/main.fsh", {},
       "../../../outside.glsl"},
      {"quoted, from a text without a folder", "#include \"../outside.glsl\"", "[text:t]", {}, "../outside.glsl"},
      {"absolute", "#include <" + absolute + ">", "[text:t]", {}, absolute},
      {"absolute, quoted", "#include \"" + absolute + "\"", "[text:t]", {}, absolute},
      {"a link inside leading out", "#include <shaders/linked.glsl>", "[text:t]", {}, "shaders/linked.glsl"},
      {"an included file's .. past the root", "#include \"shaders/escape.glsl\"", "[text:t]", {},
       "../../outside.glsl"},
      {"an included file's link beside it", "#include <shaders/via_link.glsl>", "[text:t]", {}, "linked.glsl"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::vector<std::string> included, notes;
    // The current path decides where a quoted name is looked up: a file path gives its folder,
    // while [text:t] gives none.
    PreprocessResult r = shaderPreprocessInclude(row.line + "\nend\n", row.current_path, {}, included, notes);
    EXPECT_EQ(r.ok, row.refused.empty());
    EXPECT_EQ(r.text.find("OUTSIDE_SECRET"), std::string::npos);
    if (row.refused.empty()) {
      // The message is evaluated only when the check fails, so front() is not called on an empty
      // list.
      EXPECT_TRUE(r.errors.empty()) << r.errors.front();
      EXPECT_EQ(included, row.included);
      continue;
    }
    ASSERT_EQ(r.errors.size(), 1u);
    // The error repeats the name as the including file wrote it, not the joined path: for
    // escape.glsl it is ../../outside.glsl.
    EXPECT_EQ(r.errors[0].rfind("    Include file <" + row.refused + "> leads out of the asset folder", 0), 0u)
        << r.errors[0];
    EXPECT_EQ(r.errors[0].find("OUTSIDE_SECRET"), std::string::npos);
    // A file is listed once it is complete, so escape.glsl and via_link.glsl, which were opened
    // but failed inside, do not appear either.
    EXPECT_TRUE(included.empty());
  }

  std::vector<std::string> included, notes;
  PreprocessResult missing = shaderPreprocessInclude("#include \"shaders/none.glsl\"\n", "[text:t]", {}, included, notes);
  EXPECT_FALSE(missing.ok);
  ASSERT_EQ(missing.errors.size(), 1u);
  // The local base is empty because a text named [text:t] has no folder.
  EXPECT_EQ(missing.errors[0],
            "    Failed to load include file <shaders/none.glsl> Base file:<[text:t]> Local base file:<>");
}

TEST_F(Preprocessor, LineLengthLimit) {
  std::vector<std::string> included, notes;
  // Exactly the limit must pass and one character more must fail; the line end does not count
  // towards the length.
  std::string longest(kShaderMaxLineLength, 'x');
  EXPECT_TRUE(shaderPreprocessInclude(longest + "\nend\n", "[text:t]", {}, included, notes).ok);
  PreprocessResult r = shaderPreprocessInclude(longest + "y\nend\n", "[text:t]", {}, included, notes);
  EXPECT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("Line too long!"), std::string::npos);
}

TEST_F(Preprocessor, DumpPreprocessedWritesThePpFileInTheWorkingFolder) {
  // The define sits in the included file, not in the one loaded, and still has to switch the dump
  // on.
  asset("shaders/inc.glsl", "#define DUMP_PREPROCESSED 1\n");
  asset("shaders/d/dump.fsh", "#include <shaders/inc.glsl>\nbody\n");
  PreprocessResult r = load("shaders/d/dump.fsh");
  ASSERT_TRUE(r.ok);
  // The dump takes the loaded file's name without its folder, adds .pp, and holds the same text as
  // the result.
  EXPECT_EQ(read_file(dir_ / "dump.fsh.pp"), r.text);
}

TEST(ShaderDefinesText, InlineNamesAreWrittenAsOneOtherNamesWithTheirValue) {
  ShaderDefines defines;
  defines["B_VALUE"] = "2";
  defines["EMPTY"];  // indexing inserts an empty value
  defines["MY_INLINE_BLOCK"] = "float x = 1;\n";
  defines["INLINE_MATERIAL_OVERRIDE"] = "";
  // INLINE counts anywhere in the name, as MY_INLINE_BLOCK shows, and gives 1 even for an empty
  // value. Another name with an empty value keeps the space after it. The lines come out sorted by
  // name, not in the order they were set.
  EXPECT_EQ(shaderDefinesText(defines),
            "#define B_VALUE 2\n#define EMPTY \n#define INLINE_MATERIAL_OVERRIDE 1\n#define MY_INLINE_BLOCK 1\n");
  EXPECT_EQ(shaderDefinesText({}), "");
  // The same set of defines always gives the same text, whatever the insertion order.
  ShaderDefines reversed;
  reversed["MY_INLINE_BLOCK"] = "x";
  reversed["B_VALUE"] = "2";
  ShaderDefines forward;
  forward["B_VALUE"] = "2";
  forward["MY_INLINE_BLOCK"] = "x";
  EXPECT_EQ(shaderDefinesText(reversed), shaderDefinesText(forward));
}

TEST(ShaderStageTypeTag, TagsByType) {
  // The index is the numeric stage type, so this order has to match the values from 0 to 5.
  const char* expected[] = {"FRAG", "VERT", "GEOM", "TEVL", "TCTL", "COMP"};
  for (int type = 0; type < 6; ++type) EXPECT_STREQ(shaderStageTypeTag(type), expected[type]) << type;
  // The first value past the end and a negative one must both give the fallback instead of reading
  // outside the tags.
  EXPECT_STREQ(shaderStageTypeTag(6), "UNKNOWN");
  EXPECT_STREQ(shaderStageTypeTag(-1), "UNKNOWN");
}

TEST(MurmurHash3, MatchesTheReferenceImplementation) {
  // Values from an independent implementation checked against the reference.
  struct Row {
    std::string input;
    uint64_t h1, h2;
  } rows[] = {
      {"", 0, 0},
      {"a", 0x85555565f6597889ULL, 0xe6b53a48510e895aULL},
      {"hello", 0xcbd8a7b341bd9b02ULL, 0x5b1e906a48ae1d19ULL},
      {"The quick brown fox jumps over the lazy dog", 0xe34bbc7bbc071b6cULL, 0x7a433ca9c49a9347ULL},
      {"0123456789abcdef", 0x4be06d94cf4ad1a7ULL, 0x87c35b5c63a708daULL},
      {"0123456789abcdefX", 0xcdebd2acb570d6f7ULL, 0x8f72119782104b27ULL},
      {"#version 460\nvoid main(){}\n", 0xc564943bdd98c203ULL, 0x0131eb992ed39271ULL},
  };
  for (const Row& row : rows) {
    // The last argument is the seed; the expected values hold for seed 0 only.
    MurmurHash128 h = MurmurHash3_x64_128(row.input.data(), static_cast<int32_t>(row.input.size()), 0);
    EXPECT_EQ(h.h1, row.h1) << row.input;
    EXPECT_EQ(h.h2, row.h2) << row.input;
  }
}

}  // namespace

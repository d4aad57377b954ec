// The libraries' contracts that scripts rely on beyond the language rows: rand continues
// the program's C random sequence, and format parses its own specifiers and checks types.
#include <gtest/gtest.h>

#include <string>

#include "script_fixture.h"
#include "system/crand.h"

namespace {

// The first pass counts 1025 draws from the seed and keeps the last one. The second pass rewinds
// to the same seed and lets the table build take the first 1024, so the script's rand() has to
// land on that same number. A table build that drew once more or once less would shift the script
// to a neighbour in the sequence.
TEST(ScriptLibrary, FirstRandIsTheProgramsDraw1025) {
  c_srand(0xFFFFFFFFu);
  int expected = 0;
  for (int i = 0; i < 1025; ++i) expected = c_rand();

  // As the program starts: seeded, 1024 draws for the noise tables, then a script.
  c_srand(0xFFFFFFFFu);
  StartupNoiseTables tables;
  startup_build_noise_tables(tables);
  scripttest::Machine m;
  ASSERT_TRUE(m.run("print(rand())"));
  EXPECT_EQ(m.out, std::to_string(expected));
}

TEST(ScriptLibrary, SrandReseedsTheThreadsGenerator) {
  scripttest::Machine m;
  ASSERT_TRUE(m.run("srand(77); print(rand() + \" \" + rand() + \" \" + (rand() <= RAND_MAX))"));
  c_srand(77);
  const int first = c_rand();
  const int second = c_rand();
  EXPECT_EQ(m.out, std::to_string(first) + " " + std::to_string(second) + " true");
  // The script's draws move the program's sequence on: its next draw is the fourth.
  ASSERT_TRUE(m.run("srand(77); rand(); rand(); rand();"));
  // The script reseeded and took draws one to three, so this draw from C++ must be the fourth. The
  // replay below seeds again, throws three away and compares the next.
  const int fourth = c_rand();
  c_srand(77);
  for (int i = 0; i < 3; ++i) c_rand();
  EXPECT_EQ(fourth, c_rand());
}

struct FormatCase {
  const char* call;      // format(...) arguments
  const char* expected;  // the text, or the error for a refused specifier
};

// The arguments are pasted as script source into print(format(...)), so string arguments bring
// their own quotes. Each call gets a new machine, which keeps one row's output or error out of the
// next. The result is copied into a std::string while the machine still exists.
std::string run_format(const char* arguments, bool* ok) {
  scripttest::Machine m;
  *ok = m.run(std::string("print(format(") + arguments + "))", false);
  return *ok ? m.out : std::string(scriptLastError(m.vm));
}

// Some rows rest on printf's finer rules. In "%08.2f" the sign counts towards the width and the
// zeros follow it, so -2.5 gives -0002.50. "%5.3d" of 7 first becomes 007 and is then padded to
// five. "%.0d" of 0 prints nothing. Integers are 64 bits wide, so "%x" of -1 prints sixteen f
// digits.
TEST(ScriptLibrary, FormatWritesEveryFieldItself) {
  const FormatCase rows[] = {
      {R"("%d|%5d|%-5d|%05d|%+d|% d|%i", 42, 42, 42, 42, 42, 42, -7)", "42|   42|42   |00042|+42| 42|-7"},
      {R"("%x|%X|%#x|%o|%#o|%c|%3c", 255, 255, 255, 8, 8, 65, 66)", "ff|FF|0xff|10|010|A|  B"},
      {R"("%.3f|%8.2f|%-8.2f|%08.2f|%+.1f", 3.14159, 2.5, 2.5, -2.5, 1)", "3.142|    2.50|2.50    |-0002.50|+1.0"},
      {R"("%e|%E|%.2e|%g|%G|%g", 1234.5, 0.00025, 1234.5, 0.0001, 1e20, 100000)",
       "1.234500e+03|2.500000E-04|1.23e+03|0.0001|1E+20|100000"},
      {R"("%s|%10s|%-4s|%.2s|%%|%5.1s", "ab", "ab", "ab", "abc", "xyz")", "ab|        ab|ab  |ab|%|    x"},
      {R"("%d %x", -9223372036854775807 - 1, -1)", "-9223372036854775808 ffffffffffffffff"},
      {R"("%.0f|%.0e|%5.3d|%.0d", 2.5, 12345.0, 7, 0)", "2|1e+04|  007|"},
      {R"("no specifiers")", "no specifiers"},
      {R"("%f %f", 1e30 * 1e30, -(1e30 * 1e30))", "inf -inf"},
  };
  for (const FormatCase& row : rows) {
    bool ok = false;
    EXPECT_EQ(run_format(row.call, &ok), row.expected) << row.call;
    EXPECT_TRUE(ok) << row.call;
  }
}

// Parameters are counted with the format string as number 1, so a bad first value is reported as
// parameter 2. The message for an unknown specifier quotes only the character that was refused:
// "%ld" and "%lld" both report '%l', and "%5$d" reports '%$' without its digit.
TEST(ScriptLibrary, FormatRefusesHostileSpecifiers) {
  const FormatCase rows[] = {
      {R"("%n", 1)", "format: invalid specifier '%n'"},
      {R"("%s", 1)", "format: parameter 2 must be a string for '%s', not 'integer'"},
      {R"("%s", null)", "format: parameter 2 must be a string for '%s', not 'null'"},
      {R"("%d", "x")", "format: parameter 2 must be an integer for '%d', not 'string'"},
      {R"("%d", 1.5)", "format: parameter 2 must be an integer for '%d', not 'float'"},
      {R"("%c", "x")", "format: parameter 2 must be an integer for '%c', not 'string'"},
      {R"("%f", "1.5")", "format: parameter 2 must be a number for '%f', not 'string'"},
      {R"("%d %d", 1)", "format: not enough parameters for the format string"},
      {R"("%s%s%s%s%s%s%s%s")", "format: not enough parameters for the format string"},
      {R"("%123d", 1)", "format: width too long"},
      {R"("%.123f", 1.0)", "format: precision too long"},
      {R"("%ld", 1)", "format: invalid specifier '%l'"},
      {R"("%lld", 1)", "format: invalid specifier '%l'"},
      {R"("%*d", 5, 1)", "format: invalid specifier '%*'"},
      {R"("%p", 1)", "format: invalid specifier '%p'"},
      {R"("%a", 1.0)", "format: invalid specifier '%a'"},
      {R"("%5$d", 1)", "format: invalid specifier '%$'"},
      {R"("abc%")", "format: incomplete specifier at the end"},
      {R"(5)", "parameter 1 of 'format' must be a string, not 'integer'"},
  };
  for (const FormatCase& row : rows) {
    bool ok = true;
    EXPECT_EQ(run_format(row.call, &ok), row.expected) << row.call;
    EXPECT_FALSE(ok) << row.call;
  }
}

}  // namespace

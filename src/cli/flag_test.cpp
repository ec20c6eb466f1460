/*
 * Checks flag parsing, lookup by type and the help table through the public interface of FlagSet.
 * Most parsing tests build a Fixture, whose flags write straight into its own members, run Parse
 * on a list and then compare those members, the positional arguments and the changed marks. Tables
 * of cases cover the value forms and the exact error texts, with a new set for each row because
 * values and marks outlive a parse. The remaining tests cover optional targets, Get, Set, the
 * layout of the table and the abort on a repeated name.
 */
#include "cli/flag.h"

#include <gtest/gtest.h>

namespace cli {
namespace {

using Args = std::vector<std::string>;

// Flags of every type, with and without shorthands.
struct Fixture {
  FlagSet fs;
  bool verbose = false;
  bool all = false;
  std::string output;
  int64_t count = 0;
  int64_t size = 0;
  double ratio = 0;
  std::string name;

  // The set stores the addresses of these members, so a copied Fixture would hold flags that still
  // write into the original. Tests construct one in place instead.
  Fixture() {
    fs.BoolVarP(&verbose, "verbose", 'v', false, "verbose output");
    fs.BoolVarP(&all, "all", 'a', false, "everything");
    fs.StringVarP(&output, "output", 'o', "", "output file");
    fs.IntVarP(&count, "count", 'n', 0, "how many");
    fs.Int64Var(&size, "size", 0, "how big");
    fs.Float64Var(&ratio, "ratio", 0, "how much");
    fs.StringVar(&name, "name", "", "a name");
  }
};

TEST(FlagParseTest, FlagsAndPositionalArgumentsInterleave) {
  Fixture f;
  // "out.txt" is consumed as the value of --output, while "-" and the empty string are too short
  // to be flags and stay positional.
  ASSERT_TRUE(f.fs.Parse({"a", "-v", "b", "--output", "out.txt", "-", "", "--count=3", "c"}));
  EXPECT_EQ(f.fs.Args(), (Args{"a", "b", "-", "", "c"}));
  EXPECT_TRUE(f.verbose);
  EXPECT_EQ(f.output, "out.txt");
  EXPECT_EQ(f.count, 3);
}

TEST(FlagParseTest, DoubleDashEndsTheFlags) {
  Fixture f;
  // Only the first "--" disappears. The later one, and the flag-like words between them, arrive as
  // plain arguments, so "--output" does not complain about a missing value.
  ASSERT_TRUE(f.fs.Parse({"x", "--", "-v", "--output", "--"}));
  EXPECT_EQ(f.fs.Args(), (Args{"x", "-v", "--output", "--"}));
  EXPECT_FALSE(f.verbose);
  EXPECT_FALSE(f.fs.Changed("verbose"));
}

TEST(FlagParseTest, ValueForms) {
  // Each row lists the arguments and then the expected output, verbose, all and count. In {"-van",
  // "-3"} the cluster ends in n, so the next argument is its value despite the dash. In
  // {"--verbose=false", "-v=true"} both spellings reach one flag and the later one decides.
  const struct {
    Args args;
    std::string output;
    bool verbose;
    bool all;
    int64_t count;
  } cases[] = {
      {{"--output", "-v"}, "-v", false, false, 0},  // the next argument, whatever it looks like
      {{"--output", "--"}, "--", false, false, 0},
      {{"--output="}, "", false, false, 0},
      {{"--output=a=b"}, "a=b", false, false, 0},
      {{"-o", "file"}, "file", false, false, 0},
      {{"-ofile"}, "file", false, false, 0},
      {{"-o=file"}, "file", false, false, 0},
      {{"-o="}, "=", false, false, 0},  // "-o=" alone has no value after "="
      {{"-vaofile"}, "file", true, true, 0},
      {{"-va", "-n", "5"}, "", true, true, 5},
      {{"-vn7"}, "", true, false, 7},
      {{"-van", "-3"}, "", true, true, -3},
      {{"--verbose=false", "-v=true"}, "", true, false, 0},
      {{"-v", "--verbose=0"}, "", false, false, 0},
      {{"--count", "1", "--count", "2", "-n3"}, "", false, false, 3},  // the last one wins
  };
  for (const auto& c : cases) {
    // A new Fixture per row, since flags set by one row would otherwise still be set in the next.
    Fixture f;
    auto r = f.fs.Parse(c.args);
    // The streamed message is evaluated only on failure, so error() is not called on a success.
    // Using args[0] as the label means each row needs at least one argument.
    ASSERT_TRUE(r) << c.args[0] << ": " << r.error().message();
    EXPECT_EQ(f.output, c.output) << c.args[0];
    EXPECT_EQ(f.verbose, c.verbose) << c.args[0];
    EXPECT_EQ(f.all, c.all) << c.args[0];
    EXPECT_EQ(f.count, c.count) << c.args[0];
    // Shows that each value was consumed by its flag and not also left as a positional argument.
    EXPECT_TRUE(f.fs.Args().empty()) << c.args[0];
  }
}

TEST(FlagParseTest, ErrorMessages) {
  // Messages are compared whole, so any change of wording fails here. For "-v=" the v is accepted
  // first and '=' is then looked up as a shorthand. The two-byte character is reported by its
  // first byte, 0xc3, which is printed as the code point U+00C3. 9223372036854775808 is one more
  // than the largest int64_t, hence out of range rather than invalid syntax.
  const struct {
    Args args;
    std::string want;
  } cases[] = {
      {{"--nope"}, "unknown flag: --nope"},
      {{"--nope=3"}, "unknown flag: --nope"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-vx"}, "unknown shorthand flag: 'x' in -vx"},
      {{"-vax", "-v"}, "unknown shorthand flag: 'x' in -vax"},
      {{"-v="}, "unknown shorthand flag: '=' in -v="},
      {{"-\xc3\xa9"}, "unknown shorthand flag: '\xc3\x83' in -\xc3\xa9"},
      {{"--output"}, "flag needs an argument: --output"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"-vo"}, "flag needs an argument: 'o' in -vo"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"--verbose=yes"},
       R"(invalid argument "yes" for "-v, --verbose" flag: strconv.ParseBool: parsing "yes": invalid syntax)"},
      {{"-v=2"}, R"(invalid argument "2" for "-v, --verbose" flag: strconv.ParseBool: parsing "2": invalid syntax)"},
      {{"--count", "ten"},
       R"(invalid argument "ten" for "-n, --count" flag: strconv.ParseInt: parsing "ten": invalid syntax)"},
      {{"--size=9223372036854775808"},
       R"(invalid argument "9223372036854775808" for "--size" flag: strconv.ParseInt: parsing "9223372036854775808": value out of range)"},
      {{"--ratio", "1e999"},
       R"(invalid argument "1e999" for "--ratio" flag: strconv.ParseFloat: parsing "1e999": value out of range)"},
      {{"--ratio="}, R"(invalid argument "" for "--ratio" flag: strconv.ParseFloat: parsing "": invalid syntax)"},
      {{"-n", "a\tb"},
       R"(invalid argument "a\tb" for "-n, --count" flag: strconv.ParseInt: parsing "a\tb": invalid syntax)"},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto r = f.fs.Parse(c.args);
    ASSERT_FALSE(r) << c.args[0];
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(FlagParseTest, ParsingStopsAtTheFirstError) {
  Fixture f;
  // The bad count sits between two good flags: -v before it has taken effect, and --output after
  // it is never reached.
  ASSERT_FALSE(f.fs.Parse({"-v", "--count=x", "--output", "o"}));
  EXPECT_TRUE(f.verbose);
  EXPECT_EQ(f.output, "");
  EXPECT_FALSE(f.fs.Changed("count"));  // a value that does not parse changes nothing
  EXPECT_EQ(f.count, 0);
}

TEST(FlagChangedTest, TrueOnlyForFlagsTheCommandLineGave) {
  Fixture f;
  // The empty string follows --name, so it is that flag's value and not a positional argument.
  // Each flag given here receives the value it already had, which leaves the changed mark as the
  // only difference.
  ASSERT_TRUE(f.fs.Parse({"--count=0", "--name", "", "-v=false"}));
  EXPECT_TRUE(f.fs.Changed("count"));    // given with its zero value
  EXPECT_TRUE(f.fs.Changed("name"));     // given empty
  EXPECT_TRUE(f.fs.Changed("verbose"));  // given false
  EXPECT_FALSE(f.fs.Changed("output"));
  EXPECT_FALSE(f.fs.Changed("no-such-flag"));
}

TEST(FlagOptionalTest, AValueOnlyWhenTheCommandLineGivesTheFlag) {
  // Uses the overloads that take no default. The set points at the optionals beside it, so, as
  // with Fixture, each object is built in place.
  struct Optionals {
    FlagSet fs;
    std::optional<bool> on;
    std::optional<int64_t> count;
    std::optional<int64_t> size;
    std::optional<double> ratio;
    std::optional<std::string> note;
    Optionals() {
      fs.BoolVar(&on, "on", "a switch");
      fs.IntVar(&count, "count", "how many");
      fs.Int64Var(&size, "size", "how big");
      fs.Float64Var(&ratio, "ratio", "how much");
      fs.StringVar(&note, "note", "a note");
    }
  };
  // An empty {} in an expected column means no value, which differs from an expected 0 or "". The
  // first row has no arguments at all, so the loop below cannot use args[0] as a label. "0x10" is
  // read as hexadecimal, giving 16.
  const struct {
    Args args;
    std::optional<bool> on;
    std::optional<int64_t> count, size;
    std::optional<double> ratio;
    std::optional<std::string> note;
  } cases[] = {
      {{}, {}, {}, {}, {}, {}},
      {{"--on=false", "--count=0", "--size", "0", "--ratio=0", "--note="}, false, 0, 0, 0.0, ""},  // zero values count
      {{"--on", "--count=-3", "--size=0x10", "--ratio=.5", "--note", "x"}, true, -3, 16, 0.5, "x"},
      {{"--count=1", "--count=2"}, {}, 2, {}, {}, {}},
  };
  for (const auto& c : cases) {
    Optionals o;
    ASSERT_TRUE(o.fs.Parse(c.args));
    EXPECT_EQ(o.on, c.on);
    EXPECT_EQ(o.count, c.count);
    EXPECT_EQ(o.size, c.size);
    EXPECT_EQ(o.ratio, c.ratio);
    EXPECT_EQ(o.note, c.note);
    // The variable and the mark are both set by one successful Flag::Set, so they must agree.
    EXPECT_EQ(o.fs.Changed("count"), c.count.has_value());
  }

  Optionals o;
  EXPECT_FALSE(o.fs.Parse({"--count=x"}));  // a value that does not parse sets nothing
  EXPECT_EQ(o.count, std::nullopt);
  // Get cannot tell an unset optional from a zero; callers that need the difference look at the
  // variable or at Changed.
  EXPECT_EQ(o.fs.Get<FlagType::kInt>("count"), 0);  // unset reads as the zero value
  // The set can be parsed again after a failed parse.
  ASSERT_TRUE(o.fs.Parse({"--size=7"}));
  EXPECT_EQ(o.fs.Get<FlagType::kInt64>("size"), 7);
  // Both kinds store an int64_t, yet Get insists on the kind the flag was defined with.
  EXPECT_EQ(o.fs.Get<FlagType::kInt>("size").error().message(), "trying to get int value of flag of type int64");
  // Their defaults are the zero values, so the table shows none.
  EXPECT_EQ(o.fs.FlagUsages(),
            "      --count int     how many\n"
            "      --note string   a note\n"
            "      --on            a switch\n"
            "      --ratio float   how much\n"
            "      --size int      how big\n");
}

TEST(FlagGetTest, ReadsByNameAndType) {
  FlagSet fs;
  // The returned pointer refers to a variable inside the flag, so it is usable only while some set
  // still holds that flag.
  bool* dump = fs.Bool("dump", false, "");
  int64_t* retries = fs.IntP("retries", 'r', 3, "");
  fs.String("label", "x", "");
  fs.Float64("scale", 1.5, "");
  fs.Int64("offset", -2, "");
  // Label, scale and offset are left out on purpose, so that Get is also checked on defaults,
  // including a negative one.
  ASSERT_TRUE(fs.Parse({"--dump", "-r", "0x10"}));
  EXPECT_TRUE(*dump);
  EXPECT_EQ(*retries, 16);
  EXPECT_EQ(fs.Get<FlagType::kBool>("dump"), true);
  EXPECT_EQ(fs.Get<FlagType::kInt>("retries"), 16);
  EXPECT_EQ(fs.Get<FlagType::kString>("label"), "x");
  EXPECT_EQ(fs.Get<FlagType::kFloat64>("scale"), 1.5);
  EXPECT_EQ(fs.Get<FlagType::kInt64>("offset"), -2);

  EXPECT_EQ(fs.Get<FlagType::kBool>("missing").error().message(), "flag accessed but not defined: missing");
  EXPECT_EQ(fs.Get<FlagType::kBool>("label").error().message(), "trying to get bool value of flag of type string");
  EXPECT_EQ(fs.Get<FlagType::kInt64>("retries").error().message(), "trying to get int64 value of flag of type int");
}

TEST(FlagSetTest, SetBehavesLikeTheCommandLine) {
  Fixture f;
  // "0b11" is binary for 3, so Set accepts the same number prefixes as a parsed argument.
  ASSERT_TRUE(f.fs.Set("count", "0b11"));
  EXPECT_EQ(f.count, 3);
  EXPECT_TRUE(f.fs.Changed("count"));
  // The error names both spellings of the flag although Set was called with the long one, because
  // Set and Parse share SetFlag.
  EXPECT_EQ(f.fs.Set("count", "x").error().message(),
            R"(invalid argument "x" for "-n, --count" flag: strconv.ParseInt: parsing "x": invalid syntax)");
  EXPECT_EQ(f.fs.Set("nope", "1").error().message(), "no such flag -nope");
}

TEST(FlagUsagesTest, AlignsTheUsageColumnThreeBlanksAfterTheLongestName) {
  FlagSet fs;
  fs.String("config", "./env.config.json", "config file path");
  fs.String("api-key", "", "API key (overrides config and env)");
  fs.BoolP("verbose", 'v', false, "verbose output");
  fs.BoolP("help", 'h', false, "help for quaylock");
  fs.Int("retries", 3, "attempts");
  fs.Float64("ratio", 0.25, "share");
  fs.Int64("zero", 0, "stays quiet");
  fs.Bool("on", true, "defaults to true");
  // The line break in this default is escaped when quoted, so the row stays on one line and gets
  // no continuation indent.
  fs.String("quoted", "say \"hi\"\n", "escaped default");
  fs.String("secret", "", "not shown");
  // Hidden flags are dropped before the column width is measured, so they cannot widen the table.
  ASSERT_TRUE(fs.MarkHidden("secret"));
  // The longest left part, "      --api-key string", has 22 characters, so usage texts start after
  // 25. Rows are in name order, not definition order, and zero defaults such as that of --zero are
  // not shown.
  EXPECT_EQ(fs.FlagUsages(),
            "      --api-key string   API key (overrides config and env)\n"
            "      --config string    config file path (default \"./env.config.json\")\n"
            "  -h, --help             help for quaylock\n"
            "      --on               defaults to true (default true)\n"
            "      --quoted string    escaped default (default \"say \\\"hi\\\"\\n\")\n"
            "      --ratio float      share (default 0.25)\n"
            "      --retries int      attempts (default 3)\n"
            "  -v, --verbose          verbose output\n"
            "      --zero int         stays quiet\n");
}

TEST(FlagUsagesTest, ContinuationLinesStartInTheUsageColumn) {
  FlagSet fs;
  fs.Bool("a", false, "first line\nsecond line");
  fs.String("bbbb", "", "");
  // "      --bbbb string" has 19 characters, so the second line is indented by 19 + 3 = 22 blanks.
  // The empty usage of --bbbb still gets its three padding blanks.
  EXPECT_EQ(fs.FlagUsages(),
            "      --a             first line\n"
            "                      second line\n"
            "      --bbbb string   \n");
}

TEST(FlagDefineTest, RedefiningANameAborts) {
  // The statement runs in a child process, so the abort does not end the test run, and the pattern
  // is matched against what the child wrote to stderr. The two definitions differ in type, which
  // shows that the name alone decides.
  EXPECT_DEATH(
      {
        FlagSet fs;
        fs.Bool("x", false, "");
        fs.String("x", "", "");
      },
      "flag redefined: x");
}

}  // namespace
}  // namespace cli

#pragma once

// Typed command-line flags: definition, lookup by name, the changed test, parsing of an
// argument list, and the flag table of help texts.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cli {

enum class FlagType { kBool, kInt, kInt64, kFloat64, kString };

// One flag: names, usage text, typed value and whether the command line set it. Flags are
// shared between the set that defines them and the merged sets of subcommands, so the value
// and the changed mark are the same wherever the flag is looked up.
class Flag {
 public:
  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0' when the flag has none
  const std::string& Usage() const { return usage_; }
  FlagType Type() const { return type_; }
  // "bool", "int", "int64", "float64" or "string".
  std::string_view TypeName() const;
  // The word for the value in flag tables: "string", "int", "float", or "" for booleans.
  std::string_view ValueWord() const;
  // The usage text, plus " (default ...)" when the default is not the zero value.
  std::string UsageWithDefault() const;
  // The default as text, fixed when the flag was defined ("0", "false", "1.5", "text").
  const std::string& DefValue() const { return def_value_; }
  // True once the command line (or Set) gave the flag a value.
  bool Changed() const { return changed_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }

  // The current value as text, in the same form as DefValue.
  std::string ValueString() const;
  // Parses `text` into the bound variable and marks the flag changed; on failure the
  // variable keeps its value and the error is the parser's reason.
  base::Result<> Set(std::string_view text);

 private:
  friend class FlagSet;
  friend class Command;

  std::string name_;
  char shorthand_ = '\0';
  std::string usage_;
  FlagType type_ = FlagType::kBool;
  std::string def_value_;
  bool changed_ = false;
  bool hidden_ = false;
  bool required_ = false;

  void* target_ = nullptr;  // bool*, int64_t* (int and int64), double* or std::string*
  // Storage for flags defined without a caller variable.
  bool own_bool_ = false;
  int64_t own_int_ = 0;
  double own_float_ = 0;
  std::string own_string_;
};

// A set of flags. Definitions bind each flag to a variable, either the caller's (the *Var
// forms) or one the flag owns (the forms that return a pointer); the variable receives the
// default at once. The *P forms add a one-letter shorthand. Int and Int64 flags both hold a
// signed 64-bit value; they differ only in their type name. Defining a name twice is a
// programming error and aborts.
class FlagSet {
 public:
  void BoolVar(bool* target, std::string_view name, bool def, std::string_view usage);
  void BoolVarP(bool* target, std::string_view name, char shorthand, bool def, std::string_view usage);
  bool* Bool(std::string_view name, bool def, std::string_view usage);
  bool* BoolP(std::string_view name, char shorthand, bool def, std::string_view usage);

  void IntVar(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void IntVarP(int64_t* target, std::string_view name, char shorthand, int64_t def, std::string_view usage);
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage);
  int64_t* IntP(std::string_view name, char shorthand, int64_t def, std::string_view usage);

  void Int64Var(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void Int64VarP(int64_t* target, std::string_view name, char shorthand, int64_t def, std::string_view usage);
  int64_t* Int64(std::string_view name, int64_t def, std::string_view usage);
  int64_t* Int64P(std::string_view name, char shorthand, int64_t def, std::string_view usage);

  void Float64Var(double* target, std::string_view name, double def, std::string_view usage);
  void Float64VarP(double* target, std::string_view name, char shorthand, double def, std::string_view usage);
  double* Float64(std::string_view name, double def, std::string_view usage);
  double* Float64P(std::string_view name, char shorthand, double def, std::string_view usage);

  void StringVar(std::string* target, std::string_view name, std::string_view def, std::string_view usage);
  void StringVarP(std::string* target, std::string_view name, char shorthand, std::string_view def,
                  std::string_view usage);
  std::string* String(std::string_view name, std::string_view def, std::string_view usage);
  std::string* StringP(std::string_view name, char shorthand, std::string_view def, std::string_view usage);

  // The flag called `name`, or nullptr.
  Flag* Lookup(std::string_view name) const;
  // The first flag whose shorthand is `c`, or nullptr.
  Flag* ShorthandLookup(char c) const;
  // True when the flag exists and the command line gave it at least once.
  bool Changed(std::string_view name) const;

  // Typed reads; they fail for an unknown name ("flag accessed but not defined: x") or a flag
  // of another type ("trying to get bool value of flag of type string").
  base::Result<bool> GetBool(std::string_view name) const;
  base::Result<int64_t> GetInt(std::string_view name) const;
  base::Result<int64_t> GetInt64(std::string_view name) const;
  base::Result<double> GetFloat64(std::string_view name) const;
  base::Result<std::string> GetString(std::string_view name) const;

  // Sets a flag by name as the command line would (marks it changed); the error reads
  // "invalid argument ..." as a parse error does.
  base::Result<> Set(std::string_view name, std::string_view value);
  // Keeps the flag out of help tables and completions; fails for an unknown name.
  base::Result<> MarkHidden(std::string_view name);

  // Parses `args`: flags and positional arguments may be interspersed, "--" ends the flags.
  // The positional arguments are available from Args() afterwards. The first error ends the
  // parse, with the message users see ("unknown flag: --x", "flag needs an argument: ...").
  base::Result<> Parse(const std::vector<std::string>& args);
  // The positional arguments of the last Parse.
  const std::vector<std::string>& Args() const { return args_; }

  // All flags in definition order.
  const std::vector<std::shared_ptr<Flag>>& All() const { return flags_; }
  // Adds a flag defined elsewhere (shared, not copied) unless a flag of that name exists.
  void AddFlag(const std::shared_ptr<Flag>& flag);
  // True when some flag is not hidden.
  bool HasAvailableFlags() const;
  // The help table of the non-hidden flags, sorted by name, one line each.
  std::string FlagUsages() const;

 private:
  Flag& Define(FlagType type, void* target, std::string_view name, char shorthand, std::string_view usage);
  Flag* Typed(std::string_view name, FlagType type, base::Error& error) const;
  base::Result<> SetFlag(Flag& flag, std::string_view value);
  base::Result<> ParseLong(const std::string& arg, const std::vector<std::string>& args, size_t& next);
  base::Result<> ParseShort(const std::string& arg, const std::vector<std::string>& args, size_t& next);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

}  // namespace cli

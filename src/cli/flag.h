#pragma once

// Typed command-line flags: definition, lookup by name, the changed test, parsing of an
// argument list, and the flag table of help texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.h"

namespace cli {

enum class FlagType { kBool, kInt, kInt64, kFloat64, kString };

// The C++ type a flag of each kind holds: int and int64 flags both hold a signed 64-bit value
// and differ only in their type name.
template <FlagType K> struct FlagValue;
template <> struct FlagValue<FlagType::kBool> { using type = bool; };
template <> struct FlagValue<FlagType::kInt> { using type = int64_t; };
template <> struct FlagValue<FlagType::kInt64> { using type = int64_t; };
template <> struct FlagValue<FlagType::kFloat64> { using type = double; };
template <> struct FlagValue<FlagType::kString> { using type = std::string; };

// "bool", "int", "int64", "float64" or "string".
std::string_view TypeName(FlagType type);

// One flag: names, usage text, typed value and whether the command line set it. Flags are
// shared between the set that defines them and the merged sets of subcommands, so the value
// and the changed mark are the same wherever the flag is looked up.
class Flag {
 public:
  const std::string& Name() const { return name_; }
  char Shorthand() const { return shorthand_; }  // '\0' when the flag has none
  const std::string& Usage() const { return usage_; }
  FlagType Type() const { return type_; }
  std::string_view TypeName() const { return cli::TypeName(type_); }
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

  // Where the value lives: a plain variable holds the default until the command line sets
  // it; an optional one stays empty until then.
  using Target = std::variant<bool*, int64_t*, double*, std::string*, std::optional<bool>*,
                              std::optional<int64_t>*, std::optional<double>*, std::optional<std::string>*>;

  // The current value; an optional variable that was never set reads as the zero value.
  template <class T>
  T Value() const;

  std::string name_;
  char shorthand_ = '\0';
  std::string usage_;
  FlagType type_ = FlagType::kBool;
  std::string def_value_;
  bool changed_ = false;
  bool hidden_ = false;
  bool required_ = false;

  Target target_;
  // The variable of a flag defined without one of the caller's.
  std::variant<bool, int64_t, double, std::string> own_;
};

// A set of flags. Definitions bind each flag to a variable, either the caller's (the *Var
// forms) or one the flag owns (the forms that return a pointer); a plain variable receives
// the default at once, a std::optional one receives a value only when the command line gives
// the flag. The *P forms add a one-letter shorthand. Defining a name twice is a programming
// error and aborts.
class FlagSet {
 public:
  void BoolVar(bool* target, std::string_view name, bool def, std::string_view usage) {
    Define<FlagType::kBool>(target, name, '\0', def, usage);
  }
  void BoolVar(std::optional<bool>* target, std::string_view name, std::string_view usage) {
    Define<FlagType::kBool>(target, name, '\0', false, usage);
  }
  void BoolVarP(bool* target, std::string_view name, char shorthand, bool def, std::string_view usage) {
    Define<FlagType::kBool>(target, name, shorthand, def, usage);
  }
  bool* Bool(std::string_view name, bool def, std::string_view usage) { return BoolP(name, '\0', def, usage); }
  bool* BoolP(std::string_view name, char shorthand, bool def, std::string_view usage) {
    return Own<FlagType::kBool>(name, shorthand, def, usage);
  }

  void IntVar(int64_t* target, std::string_view name, int64_t def, std::string_view usage) {
    Define<FlagType::kInt>(target, name, '\0', def, usage);
  }
  void IntVar(std::optional<int64_t>* target, std::string_view name, std::string_view usage) {
    Define<FlagType::kInt>(target, name, '\0', 0, usage);
  }
  void IntVarP(int64_t* target, std::string_view name, char shorthand, int64_t def, std::string_view usage) {
    Define<FlagType::kInt>(target, name, shorthand, def, usage);
  }
  int64_t* Int(std::string_view name, int64_t def, std::string_view usage) { return IntP(name, '\0', def, usage); }
  int64_t* IntP(std::string_view name, char shorthand, int64_t def, std::string_view usage) {
    return Own<FlagType::kInt>(name, shorthand, def, usage);
  }

  void Int64Var(int64_t* target, std::string_view name, int64_t def, std::string_view usage) {
    Define<FlagType::kInt64>(target, name, '\0', def, usage);
  }
  void Int64Var(std::optional<int64_t>* target, std::string_view name, std::string_view usage) {
    Define<FlagType::kInt64>(target, name, '\0', 0, usage);
  }
  int64_t* Int64(std::string_view name, int64_t def, std::string_view usage) {
    return Own<FlagType::kInt64>(name, '\0', def, usage);
  }

  void Float64Var(double* target, std::string_view name, double def, std::string_view usage) {
    Define<FlagType::kFloat64>(target, name, '\0', def, usage);
  }
  void Float64Var(std::optional<double>* target, std::string_view name, std::string_view usage) {
    Define<FlagType::kFloat64>(target, name, '\0', 0.0, usage);
  }
  double* Float64(std::string_view name, double def, std::string_view usage) {
    return Own<FlagType::kFloat64>(name, '\0', def, usage);
  }

  void StringVar(std::string* target, std::string_view name, std::string_view def, std::string_view usage) {
    Define<FlagType::kString>(target, name, '\0', std::string(def), usage);
  }
  void StringVar(std::optional<std::string>* target, std::string_view name, std::string_view usage) {
    Define<FlagType::kString>(target, name, '\0', std::string(), usage);
  }
  void StringVarP(std::string* target, std::string_view name, char shorthand, std::string_view def,
                  std::string_view usage) {
    Define<FlagType::kString>(target, name, shorthand, std::string(def), usage);
  }
  std::string* String(std::string_view name, std::string_view def, std::string_view usage) {
    return Own<FlagType::kString>(name, '\0', std::string(def), usage);
  }

  // The flag called `name`, or nullptr.
  Flag* Lookup(std::string_view name) const;
  // The first flag whose shorthand is `c`, or nullptr.
  Flag* ShorthandLookup(char c) const;
  // True when the flag exists and the command line gave it at least once.
  bool Changed(std::string_view name) const;

  // The value of the flag called `name`, which must be of kind K: Get<FlagType::kBool>("x").
  // Fails for an unknown name ("flag accessed but not defined: x") or a flag of another kind
  // ("trying to get bool value of flag of type string").
  template <FlagType K>
  base::Result<typename FlagValue<K>::type> Get(std::string_view name) const;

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
  // Adds a flag bound to `target`, a T* (which receives the default) or a std::optional<T>*,
  // T being the kind's type.
  template <FlagType K, class Target>
  void Define(Target* target, std::string_view name, char shorthand, typename FlagValue<K>::type def,
              std::string_view usage) {
    Bind(Add(K, name, shorthand, usage), target, std::move(def));
  }
  // The same with a variable the flag owns.
  template <FlagType K>
  typename FlagValue<K>::type* Own(std::string_view name, char shorthand, typename FlagValue<K>::type def,
                                   std::string_view usage) {
    Flag& f = Add(K, name, shorthand, usage);
    auto* target = &f.own_.emplace<typename FlagValue<K>::type>();
    Bind(f, target, std::move(def));
    return target;
  }
  template <class T, class Target>
  static void Bind(Flag& f, Target* target, T def) {
    if constexpr (std::is_same_v<Target, T>) *target = std::move(def);
    f.target_ = target;
    f.def_value_ = f.ValueString();
  }
  Flag& Add(FlagType type, std::string_view name, char shorthand, std::string_view usage);
  // The flag called `name` if it is of kind `type`, else nullptr and the reason in `error`.
  Flag* Typed(std::string_view name, FlagType type, base::Error& error) const;
  base::Result<> SetFlag(Flag& flag, std::string_view value);
  base::Result<> ParseLong(const std::string& arg, const std::vector<std::string>& args, size_t& next);
  base::Result<> ParseShort(const std::string& arg, const std::vector<std::string>& args, size_t& next);

  std::vector<std::shared_ptr<Flag>> flags_;
  std::vector<std::string> args_;
};

template <class T>
T Flag::Value() const {
  if (auto* plain = std::get_if<T*>(&target_)) return **plain;
  return std::get<std::optional<T>*>(target_)->value_or(T{});
}

template <FlagType K>
base::Result<typename FlagValue<K>::type> FlagSet::Get(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, K, e);
  if (f == nullptr) return std::unexpected(e);
  return f->Value<typename FlagValue<K>::type>();
}

}  // namespace cli

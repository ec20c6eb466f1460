/*
 * Binds named flags to typed variables and fills them from an argument list. Parse splits the list
 * into positional arguments and flags, and ParseLong or ParseShort finds the flag and decides
 * which text is its value. SetFlag then passes that text to Flag::Set, which converts it, stores
 * it through the bound pointer and marks the flag changed. Sets hold shared pointers, so a flag
 * merged into another set shows the same value and mark in both. Flags have to be defined or
 * merged before Parse, because an unknown name ends the parse with an error.
 */
#include "cli/flag.h"

#include <algorithm>
#include <cstdlib>

#include "base/output.h"
#include "base/quote.h"
#include "cli/flag_value.h"

namespace cli {

std::string_view TypeName(FlagType type) {
  switch (type) {
    case FlagType::kBool: return "bool";
    case FlagType::kInt: return "int";
    case FlagType::kInt64: return "int64";
    case FlagType::kFloat64: return "float64";
    case FlagType::kString: return "string";
  }
  return "";
}

std::string_view Flag::ValueWord() const {
  switch (type_) {
    case FlagType::kBool: return "";
    case FlagType::kInt:
    case FlagType::kInt64: return "int";
    case FlagType::kFloat64: return "float";
    case FlagType::kString: return "string";
  }
  return "";
}

std::string Flag::UsageWithDefault() const {
  // Compares the recorded default text, not the current value, so help output does not change
  // after a parse.
  const bool zero = type_ == FlagType::kString ? def_value_.empty()
                    : type_ == FlagType::kBool ? def_value_ == "false"
                                               : def_value_ == "0";
  if (zero) return usage_;
  // Strings are quoted, which keeps blanks and line breaks in a default visible.
  return usage_ + " (default " + (type_ == FlagType::kString ? base::Quote(def_value_) : def_value_) + ")";
}

// Bind also calls this right after binding to record the default text, so a change of format here
// changes what UsageWithDefault compares with "0" and "false".
std::string Flag::ValueString() const {
  switch (type_) {
    case FlagType::kBool: return Value<bool>() ? "true" : "false";
    case FlagType::kInt:
    case FlagType::kInt64: return std::to_string(Value<int64_t>());
    case FlagType::kFloat64: return FormatFloat(Value<double>());
    case FlagType::kString: return Value<std::string>();
  }
  return "";
}

namespace {

// The text as the value a target of type T holds.
template <class T>
base::Result<T> Parse(std::string_view text) {
  if constexpr (std::is_same_v<T, bool>) return ParseBool(text);
  if constexpr (std::is_same_v<T, int64_t>) return ParseInt(text);
  if constexpr (std::is_same_v<T, double>) return ParseFloat(text);
  if constexpr (std::is_same_v<T, std::string>) return std::string(text);
}

// Strips std::optional from a target's type, so a std::optional<bool> is parsed as a bool and the
// assignment then fills it.
template <class T> struct Held { using type = T; };
template <class T> struct Held<std::optional<T>> { using type = T; };

}  // namespace

base::Result<> Flag::Set(std::string_view text) {
  QL_TRY_VOID(std::visit(
      [text](auto* target) -> base::Result<> {
        *target = QL_TRY(Parse<typename Held<std::remove_pointer_t<decltype(target)>>::type>(text));
        return {};
      },
      target_));
  // Reached only after a successful parse; a rejected text leaves both the variable and this mark
  // as they were.
  changed_ = true;
  return {};
}

// A clashing shorthand aborts as well as a clashing name, while '\0' may be shared by many flags.
// The new flag has no target yet; Bind supplies it.
Flag& FlagSet::Add(FlagType type, std::string_view name, char shorthand, std::string_view usage) {
  if (Lookup(name) != nullptr || (shorthand != '\0' && ShorthandLookup(shorthand) != nullptr)) {
    // A tree that defines a flag twice is broken whatever the command line says.
    (void)base::Stderr().Write("cli: flag redefined: " + std::string(name) + "\n");
    std::abort();
  }
  // Allocated separately so that the returned reference, and the pointers Own gives out into the
  // flag, stay valid when `flags_` grows.
  auto flag = std::make_shared<Flag>();
  flag->name_ = name;
  flag->shorthand_ = shorthand;
  flag->usage_ = usage;
  flag->type_ = type;
  flags_.push_back(std::move(flag));
  return *flags_.back();
}

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name_ == name) return f.get();
  return nullptr;
}

// AddFlag compares names only, so merged sets can hold two flags with one shorthand; the one added
// first is found.
Flag* FlagSet::ShorthandLookup(char c) const {
  // Without this check '\0' would match the first flag that has no shorthand.
  if (c == '\0') return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand_ == c) return f.get();
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed_;
}

// Writes `error` only when it returns nullptr. Int and int64 flags are different kinds here
// although both store an int64_t.
Flag* FlagSet::Typed(std::string_view name, FlagType type, base::Error& error) const {
  Flag* f = Lookup(name);
  if (f == nullptr) {
    error = base::Error("flag accessed but not defined: " + std::string(name));
  } else if (f->type_ != type) {
    error = base::Error("trying to get " + std::string(TypeName(type)) + " value of flag of type " +
                        std::string(f->TypeName()));
    f = nullptr;
  }
  return f;
}

base::Result<> FlagSet::Set(std::string_view name, std::string_view value) {
  Flag* f = Lookup(name);
  if (f == nullptr) return base::Fail("no such flag -" + std::string(name));
  return SetFlag(*f, value);
}

base::Result<> FlagSet::MarkHidden(std::string_view name) {
  Flag* f = Lookup(name);
  if (f == nullptr) return base::Fail("no such flag -" + std::string(name));
  f->hidden_ = true;
  return {};
}

// The first flag added under a name stays, so the order of calls decides precedence when sets are
// merged.
void FlagSet::AddFlag(const std::shared_ptr<Flag>& flag) {
  if (Lookup(flag->name_) == nullptr) flags_.push_back(flag);
}

bool FlagSet::HasAvailableFlags() const {
  return std::any_of(flags_.begin(), flags_.end(), [](const auto& f) { return !f->hidden_; });
}

base::Result<> FlagSet::SetFlag(Flag& flag, std::string_view value) {
  auto r = flag.Set(value);
  if (r) return {};
  std::string shown = flag.shorthand_ != '\0'
                          ? std::string("-") + flag.shorthand_ + ", --" + flag.name_
                          : "--" + flag.name_;
  return base::Fail("invalid argument " + base::Quote(value) + " for " + base::Quote(shown) +
                    " flag: " + r.error().message());
}

// `next` is the index of the first unread argument; the helpers take it by reference and advance
// it when they consume a value. Positional arguments are cleared on each call, but values and
// changed marks from earlier parses remain. After an error, flags already handled keep their new
// values.
base::Result<> FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg.size() < 2 || arg[0] != '-') {  // words, "" and "-" are positional
      args_.push_back(arg);
    } else if (arg == "--") {
      // `next` is already past the "--", so the marker is dropped while any later "--" is kept as
      // a positional argument.
      args_.insert(args_.end(), args.begin() + static_cast<std::ptrdiff_t>(next), args.end());
      break;
    } else if (arg[1] == '-') {
      QL_TRY_VOID(ParseLong(arg, args, next));
    } else {
      QL_TRY_VOID(ParseShort(arg, args, next));
    }
  }
  return {};
}

base::Result<> FlagSet::ParseLong(const std::string& arg, const std::vector<std::string>& args,
                                  size_t& next) {
  const std::string_view body = std::string_view(arg).substr(2);
  // Reading body[0] relies on Parse having handled a bare "--", which would leave the body empty.
  if (body[0] == '-' || body[0] == '=') return base::Fail("bad flag syntax: " + arg);
  const size_t eq = body.find('=');
  // Without an '=', `eq` is npos and the name is the whole body. Only the first '=' splits, so
  // "--output=a=b" gives the value "a=b".
  const std::string_view name = body.substr(0, eq);
  Flag* flag = Lookup(name);
  if (flag == nullptr) return base::Fail("unknown flag: --" + std::string(name));
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = body.substr(eq + 1);
  } else if (flag->type_ == FlagType::kBool) {
    // A boolean never takes the next argument: in "--verbose false" the word "false" becomes
    // positional.
    value = "true";
  } else if (next < args.size()) {
    value = args[next++];  // taken whatever it looks like, even "-x"
  } else {
    return base::Fail("flag needs an argument: " + arg);
  }
  return SetFlag(*flag, value);
}

base::Result<> FlagSet::ParseShort(const std::string& arg, const std::vector<std::string>& args,
                                   size_t& next) {
  const std::string_view cluster = std::string_view(arg).substr(1);
  for (size_t i = 0; i < cluster.size();) {
    const char c = cluster[i];
    const std::string_view rest = cluster.substr(i + 1);
    Flag* flag = ShorthandLookup(c);
    if (flag == nullptr) {
      // Works on single bytes, so a multi-byte character is reported by its first byte. The cast
      // keeps bytes above 0x7f from turning negative.
      return base::Fail("unknown shorthand flag: " + base::QuoteRune(static_cast<unsigned char>(c)) +
                        " in -" + std::string(cluster));
    }
    std::string_view value;
    // At least one byte must follow the '='. "-o=" therefore falls through to the -ovalue case and
    // stores "=", while "-v=" sets v and then fails on '=' as a shorthand.
    if (rest.size() >= 2 && rest[0] == '=') {  // -o=value
      value = rest.substr(1);
      i = cluster.size();
    } else if (flag->type_ == FlagType::kBool) {
      value = "true";
      ++i;
    } else if (!rest.empty()) {  // -ovalue
      value = rest;
      i = cluster.size();
    } else if (next < args.size()) {
      value = args[next++];
      ++i;
    } else {
      return base::Fail("flag needs an argument: " + base::QuoteRune(static_cast<unsigned char>(c)) +
                        " in -" + std::string(cluster));
    }
    // Each letter is applied before the next is looked up. In "-vaofile" v and a are set, then o
    // takes "file"; in "-vx" v is already set when x fails.
    QL_TRY_VOID(SetFlag(*flag, value));
  }
  return {};
}

std::string FlagSet::FlagUsages() const {
  std::vector<const Flag*> shown;
  for (const auto& f : flags_)
    if (!f->hidden_) shown.push_back(f.get());
  // Sorts a separate list of pointers, leaving the definition order in `flags_` alone.
  std::sort(shown.begin(), shown.end(), [](const Flag* a, const Flag* b) { return a->name_ < b->name_; });

  std::vector<std::string> lefts;
  size_t width = 0;
  for (const Flag* f : shown) {
    // The six blanks match the width of "  -v, ", so the long names line up with or without a
    // shorthand.
    std::string left = f->shorthand_ != '\0' ? std::string("  -") + f->shorthand_ + ", --" + f->name_
                                             : "      --" + f->name_;
    if (!f->ValueWord().empty()) (left += ' ') += f->ValueWord();
    width = std::max(width, left.size());
    lefts.push_back(std::move(left));
  }

  std::string out;
  for (size_t i = 0; i < shown.size(); ++i) {
    const Flag* f = shown[i];
    const std::string text = f->UsageWithDefault();
    out += lefts[i];
    // With a longest left part of 22, "  -h, --help" (12) gets 13 blanks, and each usage text
    // starts after 25 columns.
    out.append(width - lefts[i].size() + 3, ' ');
    // Continuation lines of a multi-line usage start in the usage column too.
    for (char ch : text) {
      out += ch;
      if (ch == '\n') out.append(width + 3, ' ');
    }
    out += '\n';
  }
  return out;
}

}  // namespace cli

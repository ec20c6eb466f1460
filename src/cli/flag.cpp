#include "cli/flag.h"

#include <algorithm>
#include <cstdlib>

#include "base/output.h"
#include "base/quote.h"
#include "cli/flag_value.h"

namespace cli {

std::string_view Flag::TypeName() const {
  switch (type_) {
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
  const bool zero = type_ == FlagType::kString ? def_value_.empty()
                    : type_ == FlagType::kBool ? def_value_ == "false"
                                               : def_value_ == "0";
  if (zero) return usage_;
  return usage_ + " (default " + (type_ == FlagType::kString ? base::Quote(def_value_) : def_value_) + ")";
}

std::string Flag::ValueString() const {
  switch (type_) {
    case FlagType::kBool: return *static_cast<bool*>(target_) ? "true" : "false";
    case FlagType::kInt:
    case FlagType::kInt64: return std::to_string(*static_cast<int64_t*>(target_));
    case FlagType::kFloat64: return FormatFloat(*static_cast<double*>(target_));
    case FlagType::kString: return *static_cast<std::string*>(target_);
  }
  return "";
}

base::Result<> Flag::Set(std::string_view text) {
  switch (type_) {
    case FlagType::kBool: *static_cast<bool*>(target_) = QL_TRY(ParseBool(text)); break;
    case FlagType::kInt:
    case FlagType::kInt64: *static_cast<int64_t*>(target_) = QL_TRY(ParseInt(text)); break;
    case FlagType::kFloat64: *static_cast<double*>(target_) = QL_TRY(ParseFloat(text)); break;
    case FlagType::kString: static_cast<std::string*>(target_)->assign(text); break;
  }
  changed_ = true;
  return {};
}

Flag& FlagSet::Define(FlagType type, void* target, std::string_view name, char shorthand,
                      std::string_view usage) {
  if (Lookup(name) != nullptr || (shorthand != '\0' && ShorthandLookup(shorthand) != nullptr)) {
    // A tree that defines a flag twice is broken whatever the command line says.
    (void)base::Stderr().Write("cli: flag redefined: " + std::string(name) + "\n");
    std::abort();
  }
  auto flag = std::make_shared<Flag>();
  flag->name_ = name;
  flag->shorthand_ = shorthand;
  flag->usage_ = usage;
  flag->type_ = type;
  if (target == nullptr) {
    switch (type) {
      case FlagType::kBool: target = &flag->own_bool_; break;
      case FlagType::kInt:
      case FlagType::kInt64: target = &flag->own_int_; break;
      case FlagType::kFloat64: target = &flag->own_float_; break;
      case FlagType::kString: target = &flag->own_string_; break;
    }
  }
  flag->target_ = target;
  flags_.push_back(flag);
  return *flag;
}

#define QL_DEFINE_FLAG_KIND(Kind, CType, ParamType, TypeTag)                                    \
  void FlagSet::Kind##Var(CType* target, std::string_view name, ParamType def,                  \
                          std::string_view usage) {                                              \
    Kind##VarP(target, name, '\0', def, usage);                                                  \
  }                                                                                              \
  void FlagSet::Kind##VarP(CType* target, std::string_view name, char shorthand, ParamType def, \
                           std::string_view usage) {                                             \
    Flag& f = Define(TypeTag, target, name, shorthand, usage);                                   \
    *static_cast<CType*>(f.target_) = CType(def);                                                \
    f.def_value_ = f.ValueString();                                                              \
  }                                                                                              \
  CType* FlagSet::Kind(std::string_view name, ParamType def, std::string_view usage) {           \
    return Kind##P(name, '\0', def, usage);                                                      \
  }                                                                                              \
  CType* FlagSet::Kind##P(std::string_view name, char shorthand, ParamType def,                 \
                          std::string_view usage) {                                              \
    Flag& f = Define(TypeTag, nullptr, name, shorthand, usage);                                  \
    *static_cast<CType*>(f.target_) = CType(def);                                                \
    f.def_value_ = f.ValueString();                                                              \
    return static_cast<CType*>(f.target_);                                                       \
  }

QL_DEFINE_FLAG_KIND(Bool, bool, bool, FlagType::kBool)
QL_DEFINE_FLAG_KIND(Int, int64_t, int64_t, FlagType::kInt)
QL_DEFINE_FLAG_KIND(Int64, int64_t, int64_t, FlagType::kInt64)
QL_DEFINE_FLAG_KIND(Float64, double, double, FlagType::kFloat64)
QL_DEFINE_FLAG_KIND(String, std::string, std::string_view, FlagType::kString)
#undef QL_DEFINE_FLAG_KIND

Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_)
    if (f->name_ == name) return f.get();
  return nullptr;
}

Flag* FlagSet::ShorthandLookup(char c) const {
  if (c == '\0') return nullptr;
  for (const auto& f : flags_)
    if (f->shorthand_ == c) return f.get();
  return nullptr;
}

bool FlagSet::Changed(std::string_view name) const {
  const Flag* f = Lookup(name);
  return f != nullptr && f->changed_;
}

Flag* FlagSet::Typed(std::string_view name, FlagType type, base::Error& error) const {
  Flag* f = Lookup(name);
  if (f == nullptr) {
    error = base::Error("flag accessed but not defined: " + std::string(name));
  } else if (f->type_ != type) {
    Flag probe;
    probe.type_ = type;
    error = base::Error("trying to get " + std::string(probe.TypeName()) + " value of flag of type " +
                        std::string(f->TypeName()));
    f = nullptr;
  }
  return f;
}

base::Result<bool> FlagSet::GetBool(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, FlagType::kBool, e);
  if (f == nullptr) return std::unexpected(e);
  return *static_cast<bool*>(f->target_);
}

base::Result<int64_t> FlagSet::GetInt(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, FlagType::kInt, e);
  if (f == nullptr) return std::unexpected(e);
  return *static_cast<int64_t*>(f->target_);
}

base::Result<int64_t> FlagSet::GetInt64(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, FlagType::kInt64, e);
  if (f == nullptr) return std::unexpected(e);
  return *static_cast<int64_t*>(f->target_);
}

base::Result<double> FlagSet::GetFloat64(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, FlagType::kFloat64, e);
  if (f == nullptr) return std::unexpected(e);
  return *static_cast<double*>(f->target_);
}

base::Result<std::string> FlagSet::GetString(std::string_view name) const {
  base::Error e;
  const Flag* f = Typed(name, FlagType::kString, e);
  if (f == nullptr) return std::unexpected(e);
  return *static_cast<std::string*>(f->target_);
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

base::Result<> FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  size_t next = 0;
  while (next < args.size()) {
    const std::string& arg = args[next++];
    if (arg.size() < 2 || arg[0] != '-') {  // words, "" and "-" are positional
      args_.push_back(arg);
    } else if (arg == "--") {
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
  if (body[0] == '-' || body[0] == '=') return base::Fail("bad flag syntax: " + arg);
  const size_t eq = body.find('=');
  const std::string_view name = body.substr(0, eq);
  Flag* flag = Lookup(name);
  if (flag == nullptr) return base::Fail("unknown flag: --" + std::string(name));
  std::string_view value;
  if (eq != std::string_view::npos) {
    value = body.substr(eq + 1);
  } else if (flag->type_ == FlagType::kBool) {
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
      return base::Fail("unknown shorthand flag: " + base::QuoteRune(static_cast<unsigned char>(c)) +
                        " in -" + std::string(cluster));
    }
    std::string_view value;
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
    QL_TRY_VOID(SetFlag(*flag, value));
  }
  return {};
}

std::string FlagSet::FlagUsages() const {
  std::vector<const Flag*> shown;
  for (const auto& f : flags_)
    if (!f->hidden_) shown.push_back(f.get());
  std::sort(shown.begin(), shown.end(), [](const Flag* a, const Flag* b) { return a->name_ < b->name_; });

  std::vector<std::string> lefts;
  size_t width = 0;
  for (const Flag* f : shown) {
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

// Parse builds the value tree without recursion: the nesting of the text is followed with an
// explicit stack of open containers, so deep documents cannot exhaust the call stack.

#include <vector>

#include "json/json.h"
#include "json/reader.h"
#include "json/validate.h"

namespace json {

Result<Value> Parse(std::string_view text) {
  QL_TRY_VOID(Validate(text));
  detail::Cursor c{text.data(), text.data() + text.size()};
  Value root;
  // Open containers. A pointer stays valid while its container is open: only the innermost
  // container grows, and an element's own vector is left alone until it closes.
  std::vector<Value*> open;
  Value* target = &root;

  for (;;) {
    c.Skip();
    // Read one value into *target; containers are entered, not finished, here.
    bool entered = false;
    switch (*c.p) {
      case '{':
      case '[': {
        bool object = *c.p == '{';
        target->kind = object ? Kind::Object : Kind::Array;
        ++c.p;
        c.Skip();
        if (*c.p == (object ? '}' : ']')) {
          ++c.p;
        } else {
          open.push_back(target);
          entered = true;
        }
        break;
      }
      case '"':
        target->kind = Kind::String;
        c.ReadString(target->text);
        break;
      case 't':
      case 'f':
        target->kind = Kind::Bool;
        target->boolean = *c.p == 't';
        c.ReadAtom();
        break;
      case 'n':
        target->kind = Kind::Null;
        c.ReadAtom();
        break;
      default:
        target->kind = Kind::Number;
        target->text = c.ReadAtom();
        break;
    }
    if (!entered) {
      // Close every container that ends here, then find the next slot to fill.
      for (;;) {
        if (open.empty()) return root;
        c.Skip();
        if (*c.p == ',') break;
        open.pop_back();
        ++c.p;
      }
      ++c.p;  // the comma
      c.Skip();
    }
    Value* parent = open.back();
    if (parent->kind == Kind::Array) {
      target = &parent->items.emplace_back();
    } else {
      auto& member = parent->members.emplace_back();
      c.ReadString(member.first);
      c.Skip();
      ++c.p;  // the colon
      target = &member.second;
    }
  }
}

}  // namespace json

namespace json {

Value::~Value() {
  // Children with children of their own are moved to a work list and taken apart there, so a
  // deep tree is freed level by level instead of by one destructor call per level.
  auto nested = [](const Value& v) { return !v.items.empty() || !v.members.empty(); };
  if (!nested(*this)) return;
  std::vector<Value> pending;
  auto take = [&](Value& v) {
    for (Value& item : v.items) {
      if (nested(item)) pending.push_back(std::move(item));
    }
    for (auto& member : v.members) {
      if (nested(member.second)) pending.push_back(std::move(member.second));
    }
  };
  take(*this);
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    take(v);
  }
}

const Value* Value::Find(std::string_view key) const {
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->first == key) return &it->second;
  }
  return nullptr;
}

}  // namespace json

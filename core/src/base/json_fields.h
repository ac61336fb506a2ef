// The one description of each record the commands answer: a table of fields (JSON key, the member
// or accessor that holds the value, how an absent value is written) kept next to the record's
// type. Both writers of answers walk that table, the object tree (`Json(record)`) and the text
// writer (`write_json`), so the two cannot disagree, and tools/generate_answers.cpp prints the
// interface's types of the answers from the same tables.
//
//   constexpr auto describe(json::Type<SearchHit>) {
//     return json::record<SearchHit>("SearchHit",                 // the interface's name
//                                    json::field("doc_id", &SearchHit::doc_id),
//                                    json::field("title", &SearchHit::title));  // null when absent
//   }
//
// A value's JSON form follows from its C++ type: text, integer, bool, std::optional (null when
// absent, or left out with `.omitted_when_absent()`), std::vector, std::unique_ptr and other
// described records. Enum-like members are written through their text conversion
// (`json::converted`), pre-encoded JSON through `json::raw`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/json_util.h"

namespace pexa::json {

// Names a record type for `describe`; found by argument-dependent lookup in the record's namespace.
template <class T>
struct Type {};

enum class Absent {
  Null,     // an absent value is written as null (the interface's type: `T | null`)
  Omitted,  // an absent value leaves the key out (`key?: T`)
};

template <class Get>
struct Field {
  std::string_view key;
  Get get;  // member pointer or function of the record
  Absent absent = Absent::Null;
  std::string_view ts = {};                          // the interface's type when the C++ type does not say it
  bool raw = false;                                  // the value is pre-encoded JSON
  std::span<const std::string_view> word_list = {};  // the texts an enum's value is written as

  constexpr Field omitted_when_absent() const {
    Field f = *this;
    f.absent = Absent::Omitted;
    return f;
  }
  // The interface's type of the value, e.g. a union of the texts an enum converts to.
  constexpr Field typed(std::string_view type) const {
    Field f = *this;
    f.ts = type;
    return f;
  }
  // Every text the value can be written as (an enum's words): the interface's type is their union.
  constexpr Field words(std::span<const std::string_view> texts) const {
    Field f = *this;
    f.word_list = texts;
    return f;
  }
};

template <class Get>
constexpr Field<Get> field(std::string_view key, Get get) {
  return Field<Get>{key, get};
}

// A member written through a conversion to text (an enum's name on the wire); an optional member
// converts only when present.
template <class Get, class Convert>
struct Converted {
  Get get;
  Convert convert;
  template <class T>
  constexpr auto operator()(const T& record) const {
    const auto& value = std::invoke(get, record);
    if constexpr (requires {
                    value.has_value();
                    *value;
                  }) {
      using Text = std::remove_cvref_t<decltype(std::invoke(convert, *value))>;
      return value ? std::optional<Text>(std::invoke(convert, *value)) : std::optional<Text>();
    } else {
      return std::invoke(convert, value);
    }
  }
};

template <class Get, class Convert>
constexpr Field<Converted<Get, Convert>> converted(std::string_view key, Get get, Convert convert) {
  return Field<Converted<Get, Convert>>{key, Converted<Get, Convert>{get, convert}};
}

// A member that already holds JSON (a Json value), written as it stands; `ts` is its interface type.
template <class Get>
constexpr Field<Get> raw(std::string_view key, Get get, std::string_view ts) {
  return Field<Get>{key, get, Absent::Null, ts, true};
}

template <class T, class... Fields>
struct Record {
  using Of = T;
  std::string_view name;  // the interface's name of the type
  std::tuple<Fields...> fields;
};

template <class T, class... Fields>
constexpr Record<T, Fields...> record(std::string_view name, Fields... fields) {
  return Record<T, Fields...>{name, std::tuple<Fields...>{fields...}};
}

template <class T>
concept Described = requires {
  describe(Type<T>{});
};

template <class T>
constexpr auto description_of() {
  return describe(Type<T>{});
}

namespace detail {

template <class V>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};
template <class V>
struct IsVector : std::false_type {};
template <class V, class A>
struct IsVector<std::vector<V, A>> : std::true_type {};
template <class V>
struct IsPointer : std::false_type {};
template <class V, class D>
struct IsPointer<std::unique_ptr<V, D>> : std::true_type {};
template <class V>
struct IsPointer<std::shared_ptr<V>> : std::true_type {};

template <class V>
constexpr bool is_text =
    std::is_same_v<V, std::string> || std::is_same_v<V, std::string_view> || std::is_same_v<V, const char*>;

// The value a field reads from a record, by reference where the record holds it.
template <class F, class T>
decltype(auto) read(const F& f, const T& record) {
  return std::invoke(f.get, record);
}

// The C++ type of a field's value.
template <class F, class T>
using ValueOf =
    std::remove_cvref_t<decltype(std::invoke(std::declval<const F&>().get, std::declval<const T&>()))>;

}  // namespace detail

template <Described T>
void to_json(Json& j, const T& record);
template <Described T>
void write_json(TextWriter& w, const T& record);

namespace detail {

template <class V>
Json tree(const V& v) {
  if constexpr (Described<V>) {
    Json j;
    json::to_json(j, v);
    return j;
  } else if constexpr (IsOptional<V>::value || IsPointer<V>::value) {
    return v ? tree(*v) : Json(nullptr);
  } else if constexpr (IsVector<V>::value) {
    Json list = Json::array();
    for (const auto& item : v) list.push_back(tree(item));
    return list;
  } else {
    return Json(v);
  }
}

template <class V>
void text(TextWriter& w, const V& v) {
  if constexpr (Described<V>) {
    json::write_json(w, v);
  } else if constexpr (IsOptional<V>::value || IsPointer<V>::value) {
    if (v)
      text(w, *v);
    else
      w.null();
  } else if constexpr (IsVector<V>::value) {
    w.begin_array();
    for (const auto& item : v) text(w, item);
    w.end_array();
  } else if constexpr (is_text<V>) {
    w.value(std::string_view(v));
  } else if constexpr (std::is_same_v<V, bool>) {
    w.value(v);
  } else {
    // Numbers and pre-encoded JSON: the library's own digits.
    w.raw(Json(v).dump(-1, ' ', false, Json::error_handler_t::replace));
  }
}

template <class V>
bool absent(const V& v) {
  if constexpr (IsOptional<V>::value || IsPointer<V>::value)
    return !v;
  else
    return false;
}

}  // namespace detail

// The record as an object tree, its keys in the table's order.
template <Described T>
void to_json(Json& j, const T& record) {
  j = Json::object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& value = detail::read(f, record);
              if (f.absent == Absent::Omitted && detail::absent(value)) return;
              j[std::string(f.key)] = detail::tree(value);
            }(),
            ...);
      },
      description_of<T>().fields);
}

// The same JSON written straight as text, byte for byte what dumping the tree gives.
template <Described T>
void write_json(TextWriter& w, const T& record) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& value = detail::read(f, record);
              if (f.absent == Absent::Omitted && detail::absent(value)) return;
              w.key(f.key);
              detail::text(w, value);
            }(),
            ...);
      },
      description_of<T>().fields);
  w.end_object();
}

}  // namespace pexa::json

// `Json(record)` and `json = record` for every described record, wherever its namespace.
namespace nlohmann {
template <class T>
requires pexa::json::Described<T>
struct adl_serializer<T, void> {
  static void to_json(pexa::json::Json& j, const T& record) { pexa::json::to_json(j, record); }
  // Records that are read too keep their own reader.
  template <class J>
  static auto from_json(J&& j, T& record)
      -> decltype(::nlohmann::from_json(std::forward<J>(j), record), void()) {
    ::nlohmann::from_json(std::forward<J>(j), record);
  }
};
}  // namespace nlohmann

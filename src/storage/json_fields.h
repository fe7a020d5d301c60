#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmere::storage {

// Reading members of the providers' JSON replies and files, where a member of the wrong type counts as
// absent rather than failing the whole reply.

// The text of a string member; empty when the value is not an object or the member is missing or no text.
template <typename Json>
QString json_string(const Json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return QString::fromStdString(found->template get_ref<const std::string&>());
}

// The same, with none for an empty text.
template <typename Json>
std::optional<QString> json_optional_string(const Json& object, const char* key) {
    QString text = json_string(object, key);
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// A value as text whatever its type: a string as it is, anything else as compact JSON.
inline QString json_value_text(const nlohmann::json& value) {
    if (value.is_string()) return QString::fromStdString(value.get_ref<const std::string&>());
    return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// json_value_text of a member; empty when it is missing or null.
inline QString json_member_text(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return {};
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return {};
    return json_value_text(*found);
}

} // namespace quillmere::storage

/*
 * Turns one line of request text into a typed Request, and requests and replies back into single
 * lines of JSON. A request line is first checked as raw bytes, then its UTF-8 is repaired, then it
 * is parsed through a filter that keeps whole numbers exact, and last each known key is read by a
 * function for its type. A wrong type is thrown internally and caught in the decoder, which hands
 * back a sentence instead of a request. Encoding runs the other way through one helper that skips
 * absent fields. Nothing is shared between calls.
 */
#include "photos_helper/protocol/helper_protocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>

namespace quillmere::photos_helper {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// U+FFFD in UTF-8. It takes three bytes, so repaired text can be longer than its input.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A present key of the wrong type makes the whole line undecodable; null counts as absent.
struct Undecodable {
    // Becomes the problem text of the decoded result. It names the key and the expected type,
    // never the value received.
    std::string problem;
};

// Being noreturn lets read_integer end on this call without a return statement.
[[noreturn]] void wrong_type(const char* key, const char* expected) {
    throw Undecodable{std::string(key) + " must be " + expected};
}

constexpr const char* kIntegerType = "a whole number in the signed 64-bit range";

// The pointer leads into the document itself, so it holds only while that object lives unchanged.
// Null stands for both a missing key and an explicit null: {"limit": null} reads like {}.
const json* optional_value(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> read_text(const json& object, const char* key) {
    const json* value = optional_value(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrong_type(key, "text");
    return value->get<std::string>();
}

std::optional<bool> read_bool(const json& object, const char* key) {
    const json* value = optional_value(object, key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) wrong_type(key, "true or false");
    return value->get<bool>();
}

// Integers arrive as integers from the parser below; any other number is not one.
std::optional<std::int64_t> read_integer(const json& object, const char* key) {
    const json* value = optional_value(object, key);
    if (!value) return std::nullopt;
    // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
    // too, so this branch has to come first. Otherwise 9223372036854775808 would wrap to a
    // negative number instead of being refused.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) wrong_type(key, kIntegerType);
        return static_cast<std::int64_t>(number);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    // Reached by texts, lists and the like, and by numbers still held as a double: 3.5, or whole
    // numbers too large for 64 bits.
    wrong_type(key, kIntegerType);
}

std::optional<double> read_number(const json& object, const char* key) {
    const json* value = optional_value(object, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) wrong_type(key, "a number");
    return value->get<double>();
}

// One element that is not text, null included, rejects the whole line. An empty list stays present
// and is distinct from an absent key.
std::optional<std::vector<std::string>> read_text_list(const json& object, const char* key) {
    const json* value = optional_value(object, key);
    if (!value) return std::nullopt;
    if (!value->is_array()) wrong_type(key, "a list of texts");
    std::vector<std::string> list;
    list.reserve(value->size());
    for (const auto& element : *value) {
        if (!element.is_string()) wrong_type(key, "a list of texts");
        list.push_back(element.get<std::string>());
    }
    return list;
}

// The exact value of a JSON number literal written with a fraction or an exponent, when it is a whole
// number in the signed 64-bit range ("3.0", "1e2"); absent otherwise. Decided on the text, since a double
// cannot tell -9223372036854775809 from -9223372036854775808.
std::optional<std::int64_t> whole_int64_literal(std::string_view text) {
    // Collects the digits without the point and tracks where the point belongs. "12.50e1" gives
    // digits "1250" and point 2, the exponent moves it to 3, the rest is "0", and the result is
    // 125.
    std::size_t i = 0;
    const bool negative = i < text.size() && text[i] == '-';
    if (negative) ++i;
    std::string digits;
    std::int64_t point = 0;  // how many of `digits` stand before the decimal point
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++point) digits += text[i];
    if (i < text.size() && text[i] == '.') {
        for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) digits += text[i];
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) exponent_negative = text[i++] == '-';
        std::int64_t exponent = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            // The cap keeps a very long exponent from overflowing the sum.
            exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 1'000'000);
        }
        point += exponent_negative ? -exponent : exponent;
    }
    // Leading zeros go, and the point moves left with them: "0.05e2" has digits "005" and point 3,
    // which become "5" and 1, so 5. With no other digit the value is zero, whatever the sign or
    // exponent.
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 0;
    digits.erase(0, first);
    point -= static_cast<std::int64_t>(first);
    if (point <= 0) return std::nullopt;  // below one
    if (digits.size() > static_cast<std::size_t>(point) &&
        digits.find_first_not_of('0', static_cast<std::size_t>(point)) != std::string::npos) {
        return std::nullopt;  // a fraction other than zero
    }
    // The 64-bit limits have 19 digits. Testing before the resize also keeps "1e1000000" from
    // building a string of a million zeros.
    if (point > 19) return std::nullopt;
    // Pads or cuts as needed: "1" with point 3 becomes "100", "30" with point 1 becomes "3". Only
    // zeros can be cut, as the check above ensures.
    digits.resize(static_cast<std::size_t>(point), '0');
    const std::string limit = negative ? "9223372036854775808" : "9223372036854775807";
    // Texts of equal length compare like the numbers they spell, and a shorter one is always
    // within the limit.
    if (digits.size() == limit.size() && digits > limit) return std::nullopt;
    std::uint64_t magnitude = 0;
    for (const char c : digits) magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
    // Negated while unsigned, because the magnitude of the lowest value, 9223372036854775808, does
    // not fit a signed integer.
    if (negative) return static_cast<std::int64_t>(0 - magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Builds the document as usual, except that whole numbers written with a fraction or an exponent become
// integers, so that integer keys are judged on the exact value that was written.
class RequestSax {
public:
    // Keeps a reference to the document, which must outlive this object. Without exceptions, a
    // syntax error shows up as a false result.
    explicit RequestSax(json& document) : dom_(document, /*allow_exceptions=*/false) {}
    bool null() { return dom_.null(); }
    bool boolean(bool value) { return dom_.boolean(value); }
    bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
    bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
    // The parser also calls this for integer literals beyond 64 bits. Those are refused by
    // whole_int64_literal and stay doubles.
    bool number_float(json::number_float_t value, const std::string& text) {
        if (const auto whole = whole_int64_literal(text)) return dom_.number_integer(*whole);
        return dom_.number_float(value, text);
    }
    bool string(std::string& value) { return dom_.string(value); }
    bool binary(json::binary_t& value) { return dom_.binary(value); }
    bool start_object(std::size_t size) { return dom_.start_object(size); }
    bool key(std::string& value) { return dom_.key(value); }
    bool end_object() { return dom_.end_object(); }
    bool start_array(std::size_t size) { return dom_.start_array(size); }
    bool end_array() { return dom_.end_array(); }
    // A template because the parser reports errors with different exception types, such as bad
    // syntax and a number out of range.
    template <typename Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        return dom_.parse_error(position, token, error);
    }
    bool failed() const { return dom_.is_errored(); }

private:
    // Comes from the library's internal detail namespace, so check this class when upgrading the
    // library.
    nlohmann::detail::json_sax_dom_parser<json> dom_;
};

// An absent value leaves no key at all, not a null. A present false, zero or empty list is still
// written.
template <typename Value>
void put(ordered_json& object, const char* key, const std::optional<Value>& value) {
    if (value) object[key] = *value;
}

// An ordered object keeps insertion order, so the order of these assignments is the key order on
// the wire.
ordered_json summary_json(const AssetSummary& summary) {
    ordered_json object;
    object["assetID"] = summary.asset_id;
    object["filename"] = summary.filename;
    object["createdAt"] = summary.created_at;
    put(object, "modifiedAt", summary.modified_at);
    object["mediaType"] = summary.media_type;
    put(object, "bytes", summary.bytes);
    object["photoKitResourceType"] = summary.photo_kit_resource_type;
    object["isRaw"] = summary.is_raw;
    object["isLivePhotoCompanion"] = summary.is_live_photo_companion;
    object["isLivePhotoImage"] = summary.is_live_photo_image;
    object["isCurrentEdit"] = summary.is_current_edit;
    return object;
}

} // namespace

std::string authorization_status_word(std::int64_t authorization_status) {
    return "authorization_" + std::to_string(authorization_status);
}

std::string authorization_refusal_text(std::string_view status_word) {
    constexpr std::string_view prefix = "authorization_";
    if (!status_word.starts_with(prefix)) return {};
    const std::string_view number = status_word.substr(prefix.size());
    // Digits only, so "authorization_" and "authorization_-1" yield no text, while any number
    // without its own sentence below gets the general one.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string_view::npos) return {};
    if (number == "0") return "Photos access has not been granted yet";
    if (number == "1") return "Photos access is restricted on this Mac";
    if (number == "2") return "Photos access was denied";
    return "Photos access is not available";
}

// Walks the bytes one sequence at a time, copying good ones and replacing bad ones. For E2 82 41,
// the lead E2 wants two more bytes, 82 fits and 41 does not, so E2 82 becomes one U+FFFD and 41 is
// then copied as "A".
std::string repair_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t size = bytes.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            out += bytes[i++];
            continue;
        }
        // Number of continuation bytes and the allowed range of the first one (no overlongs, no
        // surrogates, nothing above U+10FFFF).
        int need = 0;
        // Only the first continuation byte has a narrowed range. In E0 80 the 80 is below A0, so
        // E0 is replaced alone, and 80, which cannot lead, is replaced in turn.
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2, high = 0x9F;
        } else if (lead == 0xF0) {
            need = 3, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3, high = 0x8F;
        } else {
            // A stray continuation byte, or a lead that no well-formed sequence uses: C0, C1 and
            // F5 upwards.
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char lo = k == 0 ? low : 0x80;
            const unsigned char hi = k == 0 ? high : 0xBF;
            // The size test comes first, so a sequence cut off by the end of the input is replaced
            // without reading past it.
            if (j >= size || static_cast<unsigned char>(bytes[j]) < lo || static_cast<unsigned char>(bytes[j]) > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, j - i));
        } else {
            out += kReplacement;  // the byte that broke the sequence starts the next one
        }
        // At least one past the lead byte, so the loop always advances.
        i = j;
    }
    return out;
}

// The first failed check decides the problem reported. Keys other than the known ones are ignored.
DecodedRequest decode_request_line(std::string_view line) {
    const auto undecodable = [](std::string problem) { return DecodedRequest{std::nullopt, std::move(problem)}; };
    if (line.find_first_not_of(" \t\r\n") == std::string_view::npos) return undecodable("The request line is empty");
    // The parser takes a NUL byte for the end of its input and would ignore whatever follows it.
    if (line.find('\0') != std::string_view::npos) return undecodable("The request line contains a NUL byte");
    json value;
    RequestSax sax(value);
    // The parser rejects ill-formed UTF-8, so without this repair one bad byte in a filename would
    // lose the whole request.
    const std::string text = repair_utf8(line);
    // Parsing is strict: anything but whitespace after the first value, such as a second object,
    // fails the line.
    if (!json::sax_parse(text, &sax) || sax.failed()) return undecodable("The request line is not one JSON value");
    if (!value.is_object()) return undecodable("The request is not a JSON object");
    const auto command = value.find("command");
    // Here null is an error, unlike for the optional keys. The word itself is not compared with
    // the known commands.
    if (command == value.end() || !command->is_string()) return undecodable("The request has no command text");
    try {
        Request request;
        request.command = command->get<std::string>();
        request.asset_id = read_text(value, "assetID");
        request.photo_kit_resource_type = read_integer(value, "photoKitResourceType");
        request.asset_ids = read_text_list(value, "assetIDs");
        request.destination = read_text(value, "destination");
        request.cutoff = read_number(value, "cutoff");
        request.include_photos = read_bool(value, "includePhotos");
        request.include_videos = read_bool(value, "includeVideos");
        request.offset = read_integer(value, "offset");
        // A page cannot start before the first asset; taken as 0 it would hand back a next offset that
        // repeats assets already listed.
        if (request.offset && *request.offset < 0) throw Undecodable{"offset must not be negative"};
        // Unlike offset, a negative limit decodes and reaches the caller as written.
        request.limit = read_integer(value, "limit");
        return {std::move(request), {}};
    } catch (Undecodable& error) {
        return undecodable(std::move(error.problem));
    }
}

std::optional<Request> decode_request(std::string_view line) { return decode_request_line(line).request; }

// Uses the keys that decode_request_line reads, so a new field has to be added in both. A cutoff
// that is not finite is written as null, which decodes as absent.
std::string encode_request(const Request& request) {
    ordered_json object;
    object["command"] = request.command;
    put(object, "assetID", request.asset_id);
    put(object, "photoKitResourceType", request.photo_kit_resource_type);
    put(object, "assetIDs", request.asset_ids);
    put(object, "destination", request.destination);
    put(object, "cutoff", request.cutoff);
    put(object, "includePhotos", request.include_photos);
    put(object, "includeVideos", request.include_videos);
    put(object, "offset", request.offset);
    put(object, "limit", request.limit);
    // An indent of -1 keeps the output on one line, and line breaks inside texts are escaped. The
    // replace handler substitutes invalid UTF-8, where the default would throw.
    return object.dump(-1, ' ', /*ensure_ascii=*/true, ordered_json::error_handler_t::replace);
}

std::string encode_response(const Response& response) {
    ordered_json object;
    object["ok"] = response.ok;
    object["status"] = response.status;
    put(object, "error", response.error);
    put(object, "sha256", response.sha256);
    put(object, "bytes", response.bytes);
    // An empty list is written as [], so a reply that found nothing differs from one that carries
    // no list.
    if (response.assets) {
        auto list = ordered_json::array();
        for (const auto& summary : *response.assets) list.push_back(summary_json(summary));
        object["assets"] = std::move(list);
    }
    put(object, "nextOffset", response.next_offset);
    return object.dump(-1, ' ', /*ensure_ascii=*/false, ordered_json::error_handler_t::replace);
}

// The optional fields stay unset, so this encodes as {"ok":false,"status":"invalid_request"}.
Response invalid_request_response() { return Response{.ok = false, .status = std::string(status::invalid_request)}; }

} // namespace quillmere::photos_helper

#pragma once

// An optional value kept on the heap: one pointer in its holder however large the value. For records held by
// the hundred thousand whose optional fields are mostly absent (a local file's cloud details), where a
// `std::optional` would carry the whole value's room in every record. Copies copy the value; comparison compares
// values, also with a plain value or a std::optional (absent is unequal to any value).

#include <compare>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillmere::base {

namespace boxed_optional_detail {
template <class U>
inline constexpr bool is_optional = std::is_same_v<U, std::nullopt_t>;
template <class U>
inline constexpr bool is_optional<std::optional<U>> = true;
} // namespace boxed_optional_detail

template <class T>
class BoxedOptional {
    template <class U>
    static constexpr bool is_optional = boxed_optional_detail::is_optional<U>;

public:
    BoxedOptional() noexcept = default;
    BoxedOptional(std::nullopt_t) noexcept {}
    template <class U = T>
        requires(!std::is_same_v<std::remove_cvref_t<U>, BoxedOptional> && !is_optional<std::remove_cvref_t<U>> &&
                 std::is_constructible_v<T, U &&>)
    BoxedOptional(U&& value) : value_(std::make_unique<T>(std::forward<U>(value))) {}
    BoxedOptional(const std::optional<T>& value) : value_(value ? std::make_unique<T>(*value) : nullptr) {}
    BoxedOptional(std::optional<T>&& value) : value_(value ? std::make_unique<T>(std::move(*value)) : nullptr) {}
    BoxedOptional(const BoxedOptional& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
    BoxedOptional(BoxedOptional&&) noexcept = default;

    BoxedOptional& operator=(const BoxedOptional& other) {
        if (this != &other) value_ = other.value_ ? std::make_unique<T>(*other.value_) : nullptr;
        return *this;
    }
    BoxedOptional& operator=(BoxedOptional&&) noexcept = default;
    BoxedOptional& operator=(std::nullopt_t) noexcept {
        value_.reset();
        return *this;
    }

    bool has_value() const noexcept { return value_ != nullptr; }
    explicit operator bool() const noexcept { return has_value(); }
    const T& operator*() const { return *value_; }
    T& operator*() { return *value_; }
    const T* operator->() const { return value_.get(); }
    T* operator->() { return value_.get(); }
    const T& value() const {
        if (!value_) throw std::bad_optional_access();
        return *value_;
    }
    template <class U>
    T value_or(U&& fallback) const {
        return value_ ? *value_ : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() noexcept { value_.reset(); }
    template <class... Args>
    T& emplace(Args&&... args) {
        value_ = std::make_unique<T>(std::forward<Args>(args)...);
        return *value_;
    }

    std::optional<T> as_optional() const { return value_ ? std::optional<T>(*value_) : std::nullopt; }
    operator std::optional<T>() const { return as_optional(); }

    friend bool operator==(const BoxedOptional& a, const BoxedOptional& b) {
        if (!a.value_ || !b.value_) return !a.value_ && !b.value_;
        return *a.value_ == *b.value_;
    }
    friend bool operator==(const BoxedOptional& a, std::nullopt_t) noexcept { return !a.value_; }
    friend bool operator==(const BoxedOptional& a, const std::optional<T>& b) {
        if (!a.value_ || !b) return !a.value_ && !b;
        return *a.value_ == *b;
    }
    template <class U>
        requires(!std::is_same_v<U, BoxedOptional> && !is_optional<U>)
    friend bool operator==(const BoxedOptional& a, const U& b) {
        return a.value_ && *a.value_ == b;
    }

private:
    std::unique_ptr<T> value_;
};

} // namespace quillmere::base

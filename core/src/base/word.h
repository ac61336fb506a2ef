// A word of a file the program reads, such as a role or a document status: one of the values of
// the enum it knows, or any other text. Another program (or a later version) may have written a
// word this one does not know; it is kept as it was read, so a file written back still holds it
// and an answer shows it as it stands. Texts become words only where a file or an argument is
// read (`read`), and words become texts only where one is written or answered (`text`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// `Of` names the value of exactly one text and nothing for any other; `to_text(E)` (found next
// to E) is its inverse.
template <class E, std::optional<E> (*Of)(std::string_view) noexcept>
class Word {
 public:
  // Implicit: wherever a word is wanted, a value the program knows will do.
  constexpr Word(E known) noexcept : known_(known) {}

  static Word read(std::string_view text) {
    if (const std::optional<E> known = Of(text)) return Word(*known);
    Word other(E{});
    other.known_.reset();
    other.other_.assign(text);
    return other;
  }

  // The value the word names; nullopt for a text the program does not know.
  constexpr std::optional<E> known() const noexcept { return known_; }
  // The word as a file or an answer holds it.
  std::string_view text() const noexcept { return known_ ? to_text(*known_) : std::string_view(other_); }

  friend bool operator==(const Word&, const Word&) = default;
  friend constexpr bool operator==(const Word& word, E value) noexcept { return word.known_ == value; }

 private:
  std::optional<E> known_;
  std::string other_;  // the text as read, when it names no value
};

}  // namespace pexa

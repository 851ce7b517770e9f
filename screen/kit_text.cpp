// The kit's pure text services for faces other than the screen: no curses here.
#include <string>

#include "screen/number_field.h"

namespace screen {

NumberCheck CheckNumber(std::string_view text, std::int32_t min, std::int32_t max) {
  const Validation v = ValidateNumber(std::string(text), min, max);
  switch (v.kind) {
    case Validation::Accepted: return {NumberCheck::Accepted, v.value};
    case Validation::Invalid: return {NumberCheck::NotWhole, 0};
    case Validation::OutOfRange: return {NumberCheck::OutOfRange, 0};
  }
  return {NumberCheck::NotWhole, 0};
}

}  // namespace screen

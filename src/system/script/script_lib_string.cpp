// The string library: format, strip, split, startswith, endswith.
// format reads its specifiers itself and writes every field itself: a script's format text
// never reaches a C formatting function, and a specifier is checked against the type of
// its argument.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "system/script/script_native.h"

namespace Script {

namespace {

// Builds, trims, cuts up and tests script strings, byte by byte. For format, string_format walks
// the text, read_field turns a specifier into a FormatField, and format_integer, format_real or
// pad itself appends the field to one output string, which becomes a script string at the end. The
// natives read their arguments from the machine, where index 0 is the this value and script
// arguments start at 1. On failure they leave an error set on the machine and return SCRIPT_ERROR.
// format and split also charge their work to the machine's budget, which can end the call early.
constexpr size_t kFieldUnits = 16;  // budget units each format field costs, on top of the text it writes

// One parsed specifier. The defaults describe a bare one such as "%d"; read_field fills in the
// rest, and string_format starts a new one for each field so that no flag leaks into the next.
struct FormatField {
  bool left = false;     // '-'
  bool plus = false;     // '+'
  bool space = false;    // ' '
  bool alternate = false;  // '#'
  bool zero = false;     // '0'
  // 0 to 99, since read_field takes two digits at most; 0 means no padding.
  int width = 0;
  int precision = -1;    // -1: none given
  char conversion = 0;
};

// Reads "[flags][width][.precision]conversion" after a '%'; false with the error set.
bool read_field(ScriptMachine* vm, std::string_view fmt, size_t* pos, FormatField* field) {
  // Works on a copy of the position; the caller's moves past the specifier only once all of it has
  // been accepted.
  size_t i = *pos;
  // Flags may come in any order and may repeat. Leading zeros are used up here, so "%005d" sets
  // the zero flag and leaves 5 as the width.
  for (; i < fmt.size(); ++i) {
    const char c = fmt[i];
    if (c == '-') {
      field->left = true;
    } else if (c == '+') {
      field->plus = true;
    } else if (c == ' ') {
      field->space = true;
    } else if (c == '#') {
      field->alternate = true;
    } else if (c == '0') {
      field->zero = true;
    } else {
      break;
    }
  }
  int digits = 0;
  while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
    // Two digits cap the padding at 99 characters and keep the sum far from overflow; "%100d" is
    // an error.
    if (++digits > 2) return vm->raise("format: width too long");
    field->width = field->width * 10 + (fmt[i] - '0');
    ++i;
  }
  if (i < fmt.size() && fmt[i] == '.') {
    ++i;
    // A dot without digits means precision 0, not the default: "%.f" writes no decimals.
    field->precision = 0;
    digits = 0;
    while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
      if (++digits > 2) return vm->raise("format: precision too long");
      field->precision = field->precision * 10 + (fmt[i] - '0');
      ++i;
    }
  }
  // Must come before the read of fmt[i] below: a text ending in "%5" or "%." has no character left
  // there.
  if (i >= fmt.size()) return vm->raise("format: incomplete specifier at the end");
  const char c = fmt[i];
  // C length modifiers are not in the list, so "%ld" fails at the 'l'.
  static constexpr std::string_view kConversions = "dixXocsfFeEgG";
  if (kConversions.find(c) == std::string_view::npos) {
    return vm->raise(std::string("format: invalid specifier '%") + c + "'");
  }
  field->conversion = c;
  *pos = i + 1;
  return true;
}

// Appends sign + prefix + body padded to the width ('0' padding goes after sign and prefix).
void pad(std::string& out, const FormatField& field, std::string_view sign, std::string_view prefix, std::string_view body,
         bool zero_allowed) {
  const size_t length = sign.size() + prefix.size() + body.size();
  // The sizes are unsigned, so the comparison keeps a body longer than the width from wrapping to
  // a huge fill. With sign "-", body "42" and width 6 the fill is 3: "-42   " with the left flag,
  // "-00042" with zeros, "   -42" otherwise.
  const size_t fill = static_cast<size_t>(field.width) > length ? static_cast<size_t>(field.width) - length : 0;
  // Tested first, so '-' overrides '0', as in C.
  if (field.left) {
    out.append(sign).append(prefix).append(body).append(fill, ' ');
  } else if (field.zero && zero_allowed) {
    out.append(sign).append(prefix).append(fill, '0').append(body);
  } else {
    out.append(fill, ' ').append(sign).append(prefix).append(body);
  }
}

void format_integer(std::string& out, const FormatField& field, int64_t value) {
  std::string_view sign;
  // The hex and octal cases keep this two's complement pattern and show no sign: -1 under "%x"
  // gives sixteen f digits.
  uint64_t magnitude = static_cast<uint64_t>(value);
  int base = 10;
  bool upper = false;
  switch (field.conversion) {
    case 'x': base = 16; break;
    case 'X':
      base = 16;
      upper = true;
      break;
    case 'o': base = 8; break;
    default:
      if (value < 0) {
        sign = "-";
        // Unsigned negation also works for the lowest int64_t, whose magnitude 9223372036854775808
        // does not fit a signed value.
        magnitude = 0 - magnitude;
      } else if (field.plus) {
        sign = "+";
      } else if (field.space) {
        sign = " ";
      }
      break;
  }
  // The longest case is 64 bits in octal, 22 digits, so to_chars has room and its error code needs
  // no check.
  char buffer[72];
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), magnitude, base);
  std::string digits(buffer, result.ptr);
  if (upper) {
    for (char& c : digits) c = static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  }
  // As in C, value 0 with precision 0 writes no digits at all.
  if (field.precision == 0 && magnitude == 0) digits.clear();
  // For integers the precision is a minimum digit count that leaves out the sign: -42 under "%.5d"
  // becomes "-00042".
  if (field.precision > 0 && digits.size() < static_cast<size_t>(field.precision)) {
    digits.insert(0, static_cast<size_t>(field.precision) - digits.size(), '0');
  }
  std::string_view prefix;
  if (field.alternate && base == 16 && magnitude != 0) prefix = upper ? "0X" : "0x";
  // Runs after the precision zeros, so a number that already starts with 0 gets no second one,
  // while 0 under "%#.0o" still shows "0".
  if (field.alternate && base == 8 && (digits.empty() || digits[0] != '0')) digits.insert(0, "0");
  // A given precision turns the '0' flag off: 5 under "%8.3d" and "%08.3d" alike is "005" after
  // five spaces.
  pad(out, field, sign, prefix, digits, field.precision < 0);
}

void format_real(std::string& out, const FormatField& field, double value) {
  const bool upper = field.conversion == 'F' || field.conversion == 'E' || field.conversion == 'G';
  std::string_view sign;
  // signbit also catches negative zero, which a test for value < 0 would miss; "%f" then writes
  // "-0.000000".
  if (std::signbit(value)) {
    sign = "-";
    value = -value;
  } else if (field.plus) {
    sign = "+";
  } else if (field.space) {
    sign = " ";
  }
  std::string body;
  if (std::isnan(value) || std::isinf(value)) {
    body = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    // No zero padding here: infinity under "%05f" is "  inf", not "00inf".
    pad(out, field, sign, {}, body, false);
    return;
  }
  const int precision = field.precision < 0 ? 6 : field.precision;
  std::chars_format style = std::chars_format::fixed;
  if (field.conversion == 'e' || field.conversion == 'E') style = std::chars_format::scientific;
  if (field.conversion == 'g' || field.conversion == 'G') style = std::chars_format::general;
  // The values come from a float, so fixed style needs at most 39 digits before the point and 99
  // after it.
  char buffer[512];
  // In general style the precision counts significant digits, and C reads 0 as 1.
  const int digits = style == std::chars_format::general && precision == 0 ? 1 : precision;
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, style, digits);
  body.assign(buffer, result.ptr);
  if (upper) {
    for (char& c : body) c = static_cast<char>(c == 'e' ? 'E' : c);
  }
  pad(out, field, sign, {}, body, true);
}

int64_t string_format(ScriptMachine* vm) {
  // arg_count includes the this value, so for format("%d", 5) count is 2: the text and one
  // parameter.
  const uint32_t count = vm->arg_count() - 1;
  // The upper bound is the count itself, so the check only rejects a call without a format text.
  // Surplus parameters are ignored.
  if (!check_arg_count(vm, "format", 1, count > 1 ? count : 1)) return SCRIPT_ERROR;
  String* fmt_string = nullptr;
  if (!arg_string(vm, "format", 1, &fmt_string)) return SCRIPT_ERROR;
  const std::string_view fmt = fmt_string->view();
  std::string out;
  uint32_t next_arg = 2;
  size_t i = 0;
  while (i < fmt.size()) {
    const char c = fmt[i++];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Handled before read_field, which does not know '%' as a conversion; "%5%" is therefore an
    // error.
    if (i < fmt.size() && fmt[i] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    FormatField field;
    if (!read_field(vm, fmt, &i, &field)) return SCRIPT_ERROR;
    if (!vm->charge(kFieldUnits)) return SCRIPT_ERROR;
    if (next_arg > count) {
      vm->raise("format: not enough parameters for the format string");
      return SCRIPT_ERROR;
    }
    const Value& arg = vm->arg(next_arg);
    // Counts the format text as parameter 1, so the first value is reported as parameter 2.
    const std::string position = std::to_string(next_arg);
    ++next_arg;
    switch (field.conversion) {
      case 'd':
      case 'i':
      case 'x':
      case 'X':
      case 'o':
        if (arg.type != Type::Integer) {
          vm->raise("format: parameter " + position + " must be an integer for '%" + field.conversion + "', not '" +
                    type_name(arg.type) + "'");
          return SCRIPT_ERROR;
        }
        format_integer(out, field, arg.i);
        break;
      case 'c': {
        if (arg.type != Type::Integer) {
          vm->raise("format: parameter " + position + " must be an integer for '%c', not '" +
                    std::string(type_name(arg.type)) + "'");
          return SCRIPT_ERROR;
        }
        // Keeps the low byte: 321 writes 'A' (65). The view has an explicit length, so even a zero
        // byte is written.
        const char ch = static_cast<char>(arg.i & 0xff);
        pad(out, field, {}, {}, std::string_view(&ch, 1), false);
        break;
      }
      case 's': {
        if (arg.type != Type::String) {
          vm->raise("format: parameter " + position + " must be a string for '%s', not '" +
                    std::string(type_name(arg.type)) + "'");
          return SCRIPT_ERROR;
        }
        std::string_view text = arg.str()->view();
        // For text the precision is a maximum length in bytes: "%.3s" cuts "script" to "scr".
        if (field.precision >= 0 && text.size() > static_cast<size_t>(field.precision)) {
          text = text.substr(0, static_cast<size_t>(field.precision));
        }
        // A text can be of any length, unlike the other fields, so the room is asked for before
        // the output grows.
        if (!vm->reserve(out.size() + text.size() + static_cast<size_t>(field.width))) return SCRIPT_ERROR;
        pad(out, field, {}, {}, text, false);
        break;
      }
      default:
        if (!arg.is_number()) {
          vm->raise("format: parameter " + position + " must be a number for '%" + field.conversion + "', not '" +
                    type_name(arg.type) + "'");
          return SCRIPT_ERROR;
        }
        format_real(out, field, static_cast<double>(arg.as_float()));
        break;
    }
    // Every field adds at most a few hundred bytes; the text as a whole must fit the bound.
    if (out.size() > vm->heap.limit - std::min(vm->heap.limit, vm->heap.bytes)) {
      vm->raise_memory();
      return SCRIPT_ERROR;
    }
  }
  if (!vm->charge(out.size() / 2)) return SCRIPT_ERROR;  // writing the text, interned or not
  return ret_string(vm, out);
}

// A fixed set of bytes, so the result does not depend on the C locale as std::isspace does.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// strip(text): the text without white space at either end.
int64_t string_strip(ScriptMachine* vm) {
  String* s = nullptr;
  if (!check_arg_count(vm, "strip", 1, 1) || !arg_string(vm, "strip", 1, &s)) return SCRIPT_ERROR;
  // Narrowing the view moves no text; an input of nothing but white space ends as an empty string.
  std::string_view text = s->view();
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return ret_string(vm, text);
}

// split(text, separators [, skip_empty]): the pieces between any of the separator
// characters, in order.
int64_t string_split(ScriptMachine* vm) {
  String* text_string = nullptr;
  String* separators_string = nullptr;
  if (!check_arg_count(vm, "split", 2, 3) || !arg_string(vm, "split", 1, &text_string) ||
      !arg_string(vm, "split", 2, &separators_string)) {
    return SCRIPT_ERROR;
  }
  const bool skip_empty = vm->arg_count() > 3 && vm->arg(3).truthy();
  Array* pieces = vm->new_array(0);
  // On the stack before the first piece is made, so the array stays referenced while strings are
  // allocated.
  if (!pieces || !vm->push(Value::object(pieces))) return SCRIPT_ERROR;
  const std::string_view text = text_string->view();
  const std::string_view separators = separators_string->view();
  if (!vm->charge(text.size() / 16)) return SCRIPT_ERROR;
  size_t start = 0;
  // Runs one step past the last character so that the end of the text closes the last piece.
  // "a,,b" cut at "," gives "a", "" and "b", or "a" and "b" with skip_empty; an empty text gives
  // one empty piece or none.
  for (size_t i = 0; i <= text.size(); ++i) {
    // With no separators nothing matches before the end, and the whole text is one piece.
    if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
    if (i > start || !skip_empty) {
      String* piece = vm->new_string(text.substr(start, i - start));  // the array holds the others
      if (!piece || !vm->array_push(pieces, Value::object(piece))) return SCRIPT_ERROR;
    }
    start = i + 1;
  }
  // The array pushed above is the result.
  return 1;
}

int64_t affix_common(ScriptMachine* vm, const char* name, bool at_start) {
  String* s = nullptr;
  String* affix = nullptr;
  if (!check_arg_count(vm, name, 2, 2) || !arg_string(vm, name, 1, &s) || !arg_string(vm, name, 2, &affix)) {
    return SCRIPT_ERROR;
  }
  const std::string_view text = s->view();
  const std::string_view part = affix->view();
  // The size test must come first: with a longer affix the subtraction would wrap and substr would
  // throw. An empty affix matches at both ends.
  bool result = part.size() <= text.size() &&
                (at_start ? text.substr(0, part.size()) == part : text.substr(text.size() - part.size()) == part);
  return vm->ret(Value::boolean(result));
}

int64_t string_startswith(ScriptMachine* vm) { return affix_common(vm, "startswith", true); }
int64_t string_endswith(ScriptMachine* vm) { return affix_common(vm, "endswith", false); }

}  // namespace

// The chain stops at the first failure, leaving the names set so far in the table.
bool register_string_lib(ScriptMachine* vm, Table* into) {
  return set_native(vm, into, "format", string_format) && set_native(vm, into, "strip", string_strip) &&
         set_native(vm, into, "split", string_split) && set_native(vm, into, "startswith", string_startswith) &&
         set_native(vm, into, "endswith", string_endswith);
}

}  // namespace Script

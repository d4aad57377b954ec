// Tokenizer of script texts.
#include "system/script/script_lexer.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace Script {

namespace {

// Turns script text into tokens one at a time, on request. Lexer::next skips blanks and comments,
// remembers whether a line break was among them, and picks the reader by the first character:
// word, number, string or symbol. The position moves only through advance, which keeps line and
// column in step with it. A malformed token is recorded by fail, whose false result is passed up
// to the caller. The keyword and symbol tables serve both recognition and, through token_text, the
// wording of messages.
struct Keyword {
  const char* text;
  int kind;
};

// Order does not matter here, as a complete word is compared with each entry. Words the language
// subset rejects are listed too, so that they arrive as their own kinds and not as identifiers.
constexpr Keyword kKeywords[] = {
    {"base", TK_BASE},           {"break", TK_BREAK},     {"case", TK_CASE},
    {"catch", TK_CATCH},         {"class", TK_CLASS},     {"clone", TK_CLONE},
    {"continue", TK_CONTINUE},   {"const", TK_CONST},     {"default", TK_DEFAULT},
    {"delete", TK_DELETE},       {"do", TK_DO},           {"else", TK_ELSE},       {"enum", TK_ENUM},
    {"extends", TK_EXTENDS},     {"for", TK_FOR},         {"foreach", TK_FOREACH},
    {"function", TK_FUNCTION},   {"if", TK_IF},           {"in", TK_IN},
    {"local", TK_LOCAL},         {"null", TK_NULL},       {"resume", TK_RESUME},
    {"return", TK_RETURN},       {"switch", TK_SWITCH},   {"this", TK_THIS},
    {"throw", TK_THROW},         {"try", TK_TRY},         {"typeof", TK_TYPEOF},
    {"while", TK_WHILE},         {"yield", TK_YIELD},     {"constructor", TK_CONSTRUCTOR},
    {"instanceof", TK_INSTANCEOF}, {"true", TK_TRUE},     {"false", TK_FALSE},
    {"static", TK_STATIC},       {"__LINE__", TK_LINE},   {"__FILE__", TK_FILE},
};

// Holds only symbols of two or three characters; a single character uses its own code as its kind.
struct Symbol {
  const char* text;
  int kind;
};

// Longest first, so that "<=>" wins over "<=" and "<".
constexpr Symbol kSymbols[] = {
    {">>>", TK_USHR}, {"<=>", TK_CMP3}, {"...", TK_VARARGS}, {"==", TK_EQ},      {"!=", TK_NE},
    {"<=", TK_LE},    {">=", TK_GE},    {"&&", TK_AND},      {"||", TK_OR},      {"++", TK_INC},
    {"--", TK_DEC},   {"+=", TK_PLUSEQ}, {"-=", TK_MINUSEQ}, {"*=", TK_MULEQ},   {"/=", TK_DIVEQ},
    {"%=", TK_MODEQ}, {"<<", TK_SHL},   {">>", TK_SHR},      {"<-", TK_NEWSLOT}, {"::", TK_DOUBLECOLON},
};

// Bytes of 128 and above are not letters, so non-ASCII text is accepted only in strings and
// comments. The -1 that peek gives at the end matches none of these tests, which ends the scanning
// loops.
bool is_ident_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string token_text(int kind) {
  switch (kind) {
    case TK_EOF: return "end of script";
    case TK_IDENT: return "identifier";
    case TK_INTEGER: return "integer";
    case TK_FLOAT: return "float";
    case TK_STRING: return "string";
    default: break;
  }
  // End of script has kind 0 and was handled above, so what remains below 128 is a character code.
  if (kind > 0 && kind < 128) return std::string("'") + static_cast<char>(kind) + "'";
  for (const Symbol& s : kSymbols) {
    if (s.kind == kind) return std::string("'") + s.text + "'";
  }
  for (const Keyword& k : kKeywords) {
    if (k.kind == kind) return std::string("'") + k.text + "'";
  }
  return "token";
}

// Columns count bytes, so a tab adds one and a multi-byte character several. At the end of the
// text the call does nothing.
void Lexer::advance() {
  if (pos_ >= src_.size()) return;
  if (src_[pos_] == '\n') {
    ++line_;
    column_ = 1;
  } else {
    ++column_;
  }
  ++pos_;
}

// Takes the position explicitly because errors usually point to where a token or comment started,
// not to where reading stopped.
bool Lexer::fail(const std::string& message, int line, int column) {
  error_ = message;
  error_line_ = line;
  error_column_ = column;
  return false;
}

// Sets newline but never clears it, so the caller must initialise it. A line comment stops before
// its line break, and the next round then counts that break.
bool Lexer::skip_space(bool* newline) {
  for (;;) {
    const int c = peek();
    if (c == '\n') {
      *newline = true;
      advance();
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      advance();
    } else if (c == '#' || (c == '/' && peek(1) == '/')) {
      while (peek() != -1 && peek() != '\n') advance();
    } else if (c == '/' && peek(1) == '*') {
      const int line = line_, column = column_;
      advance();
      advance();
      for (;;) {
        if (peek() == -1) return fail("unfinished comment", line, column);
        if (peek() == '*' && peek(1) == '/') {
          advance();
          advance();
          break;
        }
        // A block comment that spans lines counts as a line break between its neighbours.
        if (peek() == '\n') *newline = true;
        advance();
      }
    } else {
      return true;
    }
  }
}

// The token may be reused between calls: text is cleared, but integer and number keep old values
// and mean something only for the matching kinds. At the end of the text, every further call gives
// TK_EOF again.
bool Lexer::next(Token* token) {
  bool newline = false;
  if (!skip_space(&newline)) return false;
  token->newline_before = newline;
  token->line = line_;
  token->column = column_;
  token->text.clear();
  const int c = peek();
  if (c == -1) {
    token->kind = TK_EOF;
    return true;
  }
  if (is_ident_start(c)) {
    const size_t start = pos_;
    while (is_ident_start(peek()) || is_digit(peek())) advance();
    token->text.assign(src_.substr(start, pos_ - start));
    token->kind = TK_IDENT;
    for (const Keyword& k : kKeywords) {
      if (token->text == k.text) {
        token->kind = k.kind;
        break;
      }
    }
    return true;
  }
  if (is_digit(c)) return read_number(token);
  if (c == '"') return read_string(token, '"', false);
  if (c == '\'') return read_string(token, '\'', false);
  // Only the @ is skipped here, since read_string skips the quote itself. An @ without a quote
  // becomes a single-character token below.
  if (c == '@' && peek(1) == '"') {
    advance();
    return read_string(token, '"', true);
  }
  // The first match wins, so "x<-1" reads as x, "<-", 1; comparing with minus one needs a space
  // after "<".
  for (const Symbol& s : kSymbols) {
    const std::string_view text(s.text);
    if (src_.substr(pos_, text.size()) == text) {
      for (size_t i = 0; i < text.size(); ++i) advance();
      token->kind = s.kind;
      return true;
    }
  }
  static constexpr std::string_view kSingles = "+-*/%=<>!~&|^()[]{},;:.?@";
  // A zero byte in the text is not in this set, so it is an error and cannot be mistaken for
  // TK_EOF, whose kind is 0.
  if (kSingles.find(static_cast<char>(c)) != std::string_view::npos) {
    advance();
    token->kind = c;
    return true;
  }
  return fail("unexpected character", token->line, token->column);
}

// Reads no sign; a minus is a token of its own. Integers are gathered unsigned, so that excess
// digits wrap instead of overflowing a signed type: sixteen hexadecimal F digits give -1.
bool Lexer::read_number(Token* token) {
  const int line = line_, column = column_;
  const size_t start = pos_;
  uint64_t value = 0;
  if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
    advance();
    advance();
    if (hex_value(peek()) < 0) return fail("malformed hexadecimal number", line, column);
    while (hex_value(peek()) >= 0) {
      value = value * 16 + static_cast<uint64_t>(hex_value(peek()));
      advance();
    }
    token->kind = TK_INTEGER;
    token->integer = static_cast<int64_t>(value);
    return true;
  }
  // A leading zero followed by a digit means octal: 017 is 1 * 8 + 7 = 15, while 08 fails. A lone
  // 0 and 0.5 go on to the decimal path.
  if (peek() == '0' && is_digit(peek(1))) {
    advance();
    while (is_digit(peek())) {
      if (peek() > '7') return fail("malformed octal number", line, column);
      value = value * 8 + static_cast<uint64_t>(peek() - '0');
      advance();
    }
    token->kind = TK_INTEGER;
    token->integer = static_cast<int64_t>(value);
    return true;
  }
  bool is_float = false;
  while (is_digit(peek())) advance();
  // The dot belongs to the number only if a digit follows, so "1.x" gives the integer 1 and leaves
  // the dot for the next token.
  if (peek() == '.' && is_digit(peek(1))) {
    is_float = true;
    advance();
    while (is_digit(peek())) advance();
  }
  if (peek() == 'e' || peek() == 'E') {
    const int sign = peek(1);
    // An exponent needs a digit, directly or after one sign: 1e5 and 1e-5 pass, while 2e and 2e+
    // are malformed.
    if (is_digit(sign) || ((sign == '+' || sign == '-') && is_digit(peek(2)))) {
      is_float = true;
      advance();
      if (sign == '+' || sign == '-') advance();
      while (is_digit(peek())) advance();
    } else {
      return fail("malformed number", line, column);
    }
  }
  if (is_ident_start(peek())) return fail("malformed number", line, column);
  const std::string_view text = src_.substr(start, pos_ - start);
  if (is_float) {
    double d = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), d);
    // from_chars leaves d unchanged in this case, so a value must be chosen: 1e400 becomes
    // infinity and 1e-400 becomes 0.
    if (result.ec == std::errc::result_out_of_range) {
      // Too large or too small for a double: the exponent's sign says which.
      d = text.find("e-") != std::string_view::npos || text.find("E-") != std::string_view::npos
              ? 0.0
              : std::numeric_limits<double>::infinity();
    }
    token->kind = TK_FLOAT;
    token->number = static_cast<float>(d);
    return true;
  }
  for (const char digit : text) value = value * 10 + static_cast<uint64_t>(digit - '0');  // wraps
  token->kind = TK_INTEGER;
  token->integer = static_cast<int64_t>(value);
  return true;
}

// Expects to stand on the backslash and leaves the position after the escape. A text that ends
// right after the backslash falls into the default case.
bool Lexer::read_escape(std::string* out) {
  const int line = line_, column = column_;
  advance();  // the backslash
  const int c = peek();
  switch (c) {
    case 't': out->push_back('\t'); break;
    case 'a': out->push_back('\a'); break;
    case 'b': out->push_back('\b'); break;
    case 'n': out->push_back('\n'); break;
    case 'r': out->push_back('\r'); break;
    case 'v': out->push_back('\v'); break;
    case 'f': out->push_back('\f'); break;
    case '0': out->push_back('\0'); break;
    case '\\': out->push_back('\\'); break;
    case '"': out->push_back('"'); break;
    case '\'': out->push_back('\''); break;
    case 'x': {
      advance();
      int value = 0, digits = 0;
      // Takes at most two digits, so \x412 is the byte 0x41 followed by the character 2. It
      // returns early because the digits are already consumed, unlike the one-letter escapes.
      while (digits < 2 && hex_value(peek()) >= 0) {
        value = value * 16 + hex_value(peek());
        advance();
        ++digits;
      }
      if (digits == 0) return fail("hexadecimal number expected", line, column);
      out->push_back(static_cast<char>(value));
      return true;
    }
    default: return fail("unrecognised escape char", line, column);
  }
  advance();
  return true;
}

// Errors carry the token's start, which for a verbatim string is the @. Verbatim strings keep
// backslashes and line breaks as they are.
bool Lexer::read_string(Token* token, int quote, bool verbatim) {
  const int line = token->line, column = token->column;
  advance();  // the opening quote
  std::string& text = token->text;
  for (;;) {
    const int c = peek();
    if (c == -1) return fail("unfinished string", line, column);
    if (c == quote) {
      if (verbatim && peek(1) == quote) {  // "" stands for one quote in a verbatim string
        text.push_back(static_cast<char>(quote));
        advance();
        advance();
        continue;
      }
      advance();
      break;
    }
    if (c == '\n' && !verbatim) return fail("newline in a constant", line, column);
    if (c == '\\' && !verbatim) {
      if (!read_escape(&text)) return false;
      continue;
    }
    text.push_back(static_cast<char>(c));
    advance();
  }
  if (quote == '\'') {
    // The length is checked after escapes are decoded, so '\n' is valid and gives 10, while a
    // character of several bytes is refused.
    if (text.size() != 1) return fail("invalid character constant", line, column);
    token->kind = TK_INTEGER;
    // Going through unsigned char keeps the result between 0 and 255, so '\xff' gives 255 and not
    // -1.
    token->integer = static_cast<unsigned char>(text[0]);
    return true;
  }
  token->kind = TK_STRING;
  return true;
}

}  // namespace Script

#pragma once
// Tokens of a script text (internal). Positions are 1-based lines and byte columns; a token
// records whether a line break came before it, which ends a statement.
#include <cstdint>
#include <string>
#include <string_view>

namespace Script {

enum TokenKind : int {
  TK_EOF = 0,
  // Single-character tokens are their character code (below 128).
  TK_IDENT = 256,
  TK_INTEGER,
  TK_FLOAT,
  TK_STRING,
  TK_EQ,         // ==
  TK_NE,         // !=
  TK_LE,         // <=
  TK_GE,         // >=
  TK_CMP3,       // <=>
  TK_AND,        // &&
  TK_OR,         // ||
  TK_INC,        // ++
  TK_DEC,        // --
  TK_PLUSEQ,     // +=
  TK_MINUSEQ,    // -=
  TK_MULEQ,      // *=
  TK_DIVEQ,      // /=
  TK_MODEQ,      // %=
  TK_SHL,        // <<
  TK_SHR,        // >>
  TK_USHR,       // >>>
  TK_NEWSLOT,    // <-
  TK_DOUBLECOLON,
  TK_VARARGS,    // ...
  // Keywords.
  TK_BASE,
  TK_BREAK,
  TK_CASE,
  TK_CATCH,
  TK_CLASS,
  TK_CLONE,
  TK_CONTINUE,
  TK_CONST,
  TK_DEFAULT,
  TK_DELETE,
  TK_DO,
  TK_ELSE,
  TK_ENUM,
  TK_EXTENDS,
  TK_FOR,
  TK_FOREACH,
  TK_FUNCTION,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NULL,
  TK_RESUME,
  TK_RETURN,
  TK_SWITCH,
  TK_THIS,
  TK_THROW,
  TK_TRY,
  TK_TYPEOF,
  TK_WHILE,
  TK_YIELD,
  TK_CONSTRUCTOR,
  TK_INSTANCEOF,
  TK_TRUE,
  TK_FALSE,
  TK_STATIC,
  TK_LINE,  // __LINE__
  TK_FILE,  // __FILE__
};

struct Token {
  int kind = TK_EOF;
  int line = 1;
  int column = 1;
  bool newline_before = false;
  int64_t integer = 0;
  float number = 0.0f;
  std::string text;  // identifier or string contents
};

// The text a token kind is written as, for error messages.
std::string token_text(int kind);

class Lexer {
 public:
  explicit Lexer(std::string_view source) : src_(source) {}
  // False on a malformed token; error(), error_line() and error_column() say why and where.
  bool next(Token* token);
  const std::string& error() const { return error_; }
  int error_line() const { return error_line_; }
  int error_column() const { return error_column_; }

 private:
  int peek(size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? static_cast<unsigned char>(src_[pos_ + ahead]) : -1;
  }
  void advance();
  bool fail(const std::string& message, int line, int column);
  bool skip_space(bool* newline);
  bool read_number(Token* token);
  bool read_string(Token* token, int quote, bool verbatim);
  bool read_escape(std::string* out);

  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  int column_ = 1;
  std::string error_;
  int error_line_ = 0;
  int error_column_ = 0;
};

}  // namespace Script

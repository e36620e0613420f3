/*
 * Checks the GQL lexer against a table that gives each token's exact kind, text, byte offset, line
 * and column. Further tests cover end of input, peeking at the current character, keyword case and
 * the order of kind names. Tokens are gathered with lex_all, so each table case also ends in one
 * Eof token with an empty span at the input's end. A random-text test then checks, over thousands
 * of inputs, the same layout rules the table spells out by hand.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "gql_test_util.h"
#include "velmora/common/text.h"
#include "velmora/gql/lexer.h"

namespace velmora::gql {
namespace {

using testing::lex_all;
using K = TokenKind;

// start is a byte offset, while line and column are 1-based and column counts decoded characters,
// not bytes. The expected end is derived as start plus text.size().
struct Expected {
  TokenKind kind;
  std::string text;
  size_t start;
  uint32_t line;
  uint32_t column;
};

struct LexCase {
  std::string input;
  std::vector<Expected> tokens;  // without the final Eof
};

TEST(Lexer, TokenTable) {
  using namespace std::string_literals;
  // Matching is longest-first: "-->" lexes as "--" then ">". A lone "!" is an Error because "<>"
  // is the only not-equal spelling, and "==" gives two Eq tokens. In "1.name" the number takes the
  // dot and becomes the Float "1.".
  const std::vector<LexCase> cases = {
      {"-->", {{K::DoubleDash, "--", 0, 1, 1}, {K::Gt, ">", 2, 1, 3}}},
      {"<--", {{K::LeftArrow, "<-", 0, 1, 1}, {K::Minus, "-", 2, 1, 3}}},
      {"<->", {{K::LeftArrow, "<-", 0, 1, 1}, {K::Gt, ">", 2, 1, 3}}},
      {"!=", {{K::Error, "!", 0, 1, 1}, {K::Eq, "=", 1, 1, 2}}},
      {"==", {{K::Eq, "=", 0, 1, 1}, {K::Eq, "=", 1, 1, 2}}},
      {"a||b", {{K::Identifier, "a", 0, 1, 1}, {K::Concat, "||", 1, 1, 2}, {K::Identifier, "b", 3, 1, 4}}},
      {"a|b", {{K::Identifier, "a", 0, 1, 1}, {K::Error, "|", 1, 1, 2}, {K::Identifier, "b", 2, 1, 3}}},
      {"-> -- - <> <= <- < >= > = + * / % ( ) [ ] { } : , .",
       {{K::Arrow, "->", 0, 1, 1},     {K::DoubleDash, "--", 3, 1, 4}, {K::Minus, "-", 6, 1, 7},
        {K::Ne, "<>", 8, 1, 9},        {K::Le, "<=", 11, 1, 12},      {K::LeftArrow, "<-", 14, 1, 15},
        {K::Lt, "<", 17, 1, 18},       {K::Ge, ">=", 19, 1, 20},      {K::Gt, ">", 22, 1, 23},
        {K::Eq, "=", 24, 1, 25},       {K::Plus, "+", 26, 1, 27},     {K::Star, "*", 28, 1, 29},
        {K::Slash, "/", 30, 1, 31},    {K::Percent, "%", 32, 1, 33},  {K::LParen, "(", 34, 1, 35},
        {K::RParen, ")", 36, 1, 37},   {K::LBracket, "[", 38, 1, 39}, {K::RBracket, "]", 40, 1, 41},
        {K::LBrace, "{", 42, 1, 43},   {K::RBrace, "}", 44, 1, 45},   {K::Colon, ":", 46, 1, 47},
        {K::Comma, ",", 48, 1, 49},    {K::Dot, ".", 50, 1, 51}}},
      {"-3", {{K::Minus, "-", 0, 1, 1}, {K::Integer, "3", 1, 1, 2}}},
      {"1.name", {{K::Float, "1.", 0, 1, 1}, {K::Identifier, "name", 2, 1, 3}}},
      {"n.name", {{K::Identifier, "n", 0, 1, 1}, {K::Dot, ".", 1, 1, 2}, {K::Identifier, "name", 2, 1, 3}}},
      {"1.5.2", {{K::Float, "1.5", 0, 1, 1}, {K::Dot, ".", 3, 1, 4}, {K::Integer, "2", 4, 1, 5}}},
      {"1e5", {{K::Float, "1e5", 0, 1, 1}}},
      {"1ex", {{K::Integer, "1", 0, 1, 1}, {K::Identifier, "ex", 1, 1, 2}}},
      {"mAtCh matches Match_ _x1 MATCH",
       {{K::Match, "mAtCh", 0, 1, 1}, {K::Identifier, "matches", 6, 1, 7},
        {K::Identifier, "Match_", 14, 1, 15}, {K::Identifier, "_x1", 21, 1, 22},
        {K::Match, "MATCH", 25, 1, 26}}},
      // Inside single quotes a doubled quote is part of the text.
      {"'it''s' '' ''''",
       {{K::String, "'it''s'", 0, 1, 1}, {K::String, "''", 8, 1, 9}, {K::String, "''''", 11, 1, 12}}},
      {R"("a""b" 'c\''')", {{K::String, R"("a")", 0, 1, 1}, {K::String, R"("b")", 3, 1, 4}, {K::Error, R"('c\''')", 7, 1, 8}}},
      {R"('a\'b')", {{K::String, R"('a\'b')", 0, 1, 1}}},
      {R"("it's" 'say "hi"')", {{K::String, R"("it's")", 0, 1, 1}, {K::String, R"('say "hi"')", 7, 1, 8}}},
      {"'abc", {{K::Error, "'abc", 0, 1, 1}}},
      {R"('ab\)", {{K::Error, R"('ab\)", 0, 1, 1}}},
      {"$1", {{K::Error, "$", 0, 1, 1}, {K::Integer, "1", 1, 1, 2}}},
      {"$$x", {{K::Error, "$", 0, 1, 1}, {K::Parameter, "$x", 1, 1, 2}}},
      {"$_a1 $", {{K::Parameter, "$_a1", 0, 1, 1}, {K::Error, "$", 5, 1, 6}}},
      {"# ; ? \\ ~ ^ &",
       {{K::Error, "#", 0, 1, 1}, {K::Error, ";", 2, 1, 3}, {K::Error, "?", 4, 1, 5},
        {K::Error, "\\", 6, 1, 7}, {K::Error, "~", 8, 1, 9},
        {K::Error, "^", 10, 1, 11}, {K::Error, "&", 12, 1, 13}}},
      // A backquote opens a quoted name, to the closing one (or the end).
      {"`a b` `é`` ~", {{K::Identifier, "`a b`", 0, 1, 1}, {K::Error, "`é`` ~", 6, 1, 7}}},
      // Six characters, seven bytes: the column counts characters.
      {"'café' x", {{K::String, "'café'", 0, 1, 1}, {K::Identifier, "x", 8, 1, 8}}},
      {"a\u00A0b\u3000c",
       {{K::Identifier, "a", 0, 1, 1}, {K::Identifier, "b", 3, 1, 3}, {K::Identifier, "c", 7, 1, 5}}},
      {"é1", {{K::Error, "é", 0, 1, 1}, {K::Integer, "1", 2, 1, 2}}},
      // The text is length-delimited: U+0000 is an unrecognised character.
      {"a\0b"s, {{K::Identifier, "a", 0, 1, 1}, {K::Error, "\0"s, 1, 1, 2}, {K::Identifier, "b", 2, 1, 3}}},
      // Invalid UTF-8 gives one-byte Error tokens.
      {"\xff" "a\xc3", {{K::Error, "\xff", 0, 1, 1}, {K::Identifier, "a", 1, 1, 2}, {K::Error, "\xc3", 2, 1, 3}}},
      {"'\xe2\x82' x", {{K::String, "'\xe2\x82'", 0, 1, 1}, {K::Identifier, "x", 5, 1, 6}}},
      {"MATCH (n)\n  RETURN n",
       {{K::Match, "MATCH", 0, 1, 1}, {K::LParen, "(", 6, 1, 7}, {K::Identifier, "n", 7, 1, 8},
        {K::RParen, ")", 8, 1, 9}, {K::Return, "RETURN", 12, 2, 3}, {K::Identifier, "n", 19, 2, 10}}},
      // Every line feed moves to the next line, also inside a string.
      {"'a\nb' x", {{K::String, "'a\nb'", 0, 1, 1}, {K::Identifier, "x", 6, 2, 4}}},
      {"'\\\n' x", {{K::String, "'\\\n'", 0, 1, 1}, {K::Identifier, "x", 5, 2, 3}}},
      {"'x\r\ny' z", {{K::String, "'x\r\ny'", 0, 1, 1}, {K::Identifier, "z", 7, 2, 4}}},
      // A backslash takes a whole character along.
      {"'\\é' x", {{K::String, "'\\é'", 0, 1, 1}, {K::Identifier, "x", 6, 1, 6}}},
      {"\t\v\f\r x", {{K::Identifier, "x", 5, 1, 6}}},
      {"\u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F x", {{K::Identifier, "x", 24, 1, 10}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("input: " + c.input);
    auto tokens = lex_all(c.input);
    // The count is checked with ASSERT first so the index loop below cannot run past the token
    // list.
    ASSERT_EQ(tokens.size(), c.tokens.size() + 1);
    for (size_t i = 0; i < c.tokens.size(); ++i) {
      const Expected& want = c.tokens[i];
      const Token& got = tokens[i];
      SCOPED_TRACE("token " + std::to_string(i));
      // Kinds are compared through to_string so a mismatch prints names rather than numbers.
      EXPECT_EQ(to_string(got.kind), to_string(want.kind));
      EXPECT_EQ(got.text, want.text);
      EXPECT_EQ(got.span.start, want.start);
      // The end is derived as start plus bytes of text. For "'café' x" the string spans bytes 0 to
      // 7, so x starts at byte 8 and column 8.
      EXPECT_EQ(got.span.end, want.start + want.text.size());
      EXPECT_EQ(got.span.line, want.line);
      EXPECT_EQ(got.span.column, want.column);
    }
    const Token& eof = tokens.back();
    EXPECT_EQ(eof.kind, K::Eof);
    EXPECT_TRUE(eof.text.empty());
    // Eof's empty span sits at the very end of the input, even after trailing whitespace.
    EXPECT_EQ(eof.span.start, c.input.size());
    EXPECT_EQ(eof.span.end, c.input.size());
  }
}

TEST(Lexer, EndOfInputRepeatsAfterWhitespace) {
  Lexer lexer("\n\n  ");
  for (int i = 0; i < 3; ++i) {
    Token t = lexer.next_token();
    EXPECT_EQ(t.kind, K::Eof);
    EXPECT_EQ(t.span, (common::SourceSpan{4, 4, 3, 3}));
  }
  Lexer empty("");
  EXPECT_EQ(empty.next_token().span, (common::SourceSpan{0, 0, 1, 1}));
  EXPECT_EQ(empty.current_char(), U'\0');
}

// "é" is two bytes. current_char decodes the whole code point and does not move position, so two
// calls agree.
TEST(Lexer, CurrentCharDecodesWithoutAdvancing) {
  Lexer lexer("é");
  EXPECT_EQ(lexer.current_char(), U'é');
  EXPECT_EQ(lexer.current_char(), U'é');
  EXPECT_EQ(lexer.position(), 0u);
}

TEST(Lexer, EveryKeywordIsReservedInAnyCase) {
  // This loop relies on the keyword kinds being the enumerators from 0 through Exists, with
  // to_string giving each keyword's spelling. For example, "MATCH match matchx" must give the
  // keyword twice, keep the lower-case text, and then give an Identifier once a letter is
  // appended.
  for (int k = 0; k <= static_cast<int>(K::Exists); ++k) {
    auto kind = static_cast<TokenKind>(k);
    std::string upper, lower;
    for (char c : to_string(kind)) {
      upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    const std::string text = upper + " " + lower + " " + lower + "x";
    auto tokens = lex_all(text);
    EXPECT_EQ(tokens[0].kind, kind) << upper;
    EXPECT_EQ(tokens[1].kind, kind) << lower;
    EXPECT_EQ(tokens[1].text, lower);
    EXPECT_EQ(tokens[2].kind, K::Identifier) << lower << "x";
  }
}

TEST(Lexer, KindNamesInOrder) {
  // The total of 69 and the sampled indices pin the enum layout, so inserting or moving a kind
  // shifts these numbers and fails here. Eof and Error are last.
  EXPECT_EQ(kTokenKindCount, 69);
  const std::pair<int, std::string_view> names[] = {
      {0, "Match"},  {12, "Type"},   {16, "By"},        {35, "Optional"},   {37, "Exists"},
      {38, "Integer"}, {41, "Identifier"}, {42, "Eq"}, {53, "Concat"}, {54, "LParen"},
      {55, "RParen"}, {57, "RBracket"}, {63, "Arrow"}, {64, "LeftArrow"}, {65, "DoubleDash"},
      {66, "Parameter"}, {67, "Eof"}, {68, "Error"}};
  for (auto [index, name] : names) EXPECT_EQ(to_string(static_cast<TokenKind>(index)), name);
}

// Over random text: tokens tile the text in order, only whitespace lies
// between them, and every line and column agrees with an independent count.
TEST(Lexer, RandomTextInvariants) {
  // The pieces mix quotes, backslashes, NUL, multi-byte and 4-byte characters and stray UTF-8
  // bytes, so random joins hit unterminated strings and split sequences.
  const std::vector<std::string> pieces = {
      "a", "Z", "_", "7", "0", ".", "-", ">", "<", "=", "|", "$", "'", "\"", "\\", "(", ")",
      "[", "]", "{", "}", ":", ",", "!", "#", " ", "\n", "\t", "\r", "é", "\u00A0", "\u3000",
      "\U0001F600", std::string(1, '\0'), "\xff", "\xc3", "\x80", "MATCH", "$x", "1.5"};
  // A fixed seed makes any failing input reproducible, and SCOPED_TRACE prints it.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // Between 0 and 29 pieces are joined, so empty input is among the cases.
    int n = static_cast<int>(rng() % 30);
    for (int i = 0; i < n; ++i) input += pieces[rng() % pieces.size()];
    SCOPED_TRACE(::testing::PrintToString(input));
    auto tokens = lex_all(input);
    size_t covered = 0;
    for (const Token& t : tokens) {
      // The gap before the token is whitespace only.
      for (size_t i = covered; i < t.span.start;) {
        ASSERT_TRUE(is_unicode_whitespace(common::decode_utf8(input, i)));
      }
      ASSERT_LE(t.span.start, t.span.end);
      ASSERT_LE(t.span.end, input.size());
      if (t.kind != K::Eof) {
        // Every token other than Eof covers at least one byte, which means the lexer always moves
        // forward.
        ASSERT_LT(t.span.start, t.span.end);
      }
      ASSERT_EQ(t.text, std::string_view(input).substr(t.span.start, t.span.end - t.span.start));
      // This is an independent recount from the start of the input. Each decoded character other
      // than "\n" adds one column, so "\r", tab and a multi-byte character each count as one.
      uint32_t line = 1, column = 1;
      for (size_t i = 0; i < t.span.start;) {
        if (common::decode_utf8(input, i) == U'\n') {
          ++line;
          column = 1;
        } else {
          ++column;
        }
      }
      ASSERT_EQ(t.span.line, line);
      ASSERT_EQ(t.span.column, column);
      covered = t.span.end;
    }
    // Eof's span ends at input.size(), so the tokens plus the whitespace gaps cover the whole
    // text.
    ASSERT_EQ(covered, input.size());
  }
}

}  // namespace
}  // namespace velmora::gql

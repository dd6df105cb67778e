// Follows an ASCII scene stream the way the reader tokenises it,
// so that the strings of a stream can be rewritten with everything else kept
// as it was: white space, comments, numbers and keywords are copied, and each
// quoted string is handed over together with its role in the request that
// holds it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Which string tokens the tracker reads as file names: the parameter values
// of SetAttribute, SetAttributeAtTime and Evaluate (an Evaluate's "type"
// aside). Handles, parameter names, type declarations and the arguments of
// every other request are not. Follows the tracker's request loop token for
// token, a request abandoned on a token of the wrong kind included.
class RequestRoles {
 public:
  enum class Token { String, Number, ArrayBegin, ArrayEnd, Request };

  // Takes the next token (code: the request code of a Request token; text:
  // the bytes of a String token, escapes decoded). True when it is a string
  // the tracker reads as a file name.
  bool Take(Token token, int code = 0, std::string_view text = std::string_view());
  // Whether Take looks at the text of a String token now (a parameter name,
  // "type" among them); other strings may be taken without it.
  bool TakesText() const { return state_ == State::Name; }

  // Which tokens can change the role of a later string now: any token, or
  // (inside a value array) only a string and the array's end, or (between
  // requests) only a string and a request keyword. A caller may pass over
  // the others without taking them.
  enum class Awaits { AnyToken, ArrayEnd, Request };
  Awaits Awaiting() const {
    return state_ == State::Array ? Awaits::ArrayEnd
                                  : state_ == State::Idle ? Awaits::Request : Awaits::AnyToken;
  }

 private:
  enum class State { Idle, Handle, HandleBeforeTime, Time, Name, TypeDeclaration, Count, Value,
                     Array };
  void StartRequest(int code);
  bool IsFileValue() const { return !(evaluate_ && typeParameter_); }

  State state_ = State::Idle;
  bool evaluate_ = false;
  bool typeParameter_ = false;
};

// Decides what becomes of the quoted strings of a stream.
class StringSink {
 public:
  virtual ~StringSink() {}
  // The bytes to write between the quotes in place of raw, the string's
  // bytes as written (escapes included, quotes excluded); null to keep them.
  // fileName: the tracker reads the string as a file name. The result stays
  // valid until the next call.
  virtual const std::string* Rewrite(std::string_view raw, bool fileName) = 0;
};

// The bytes a quoted string stands for, escapes decoded as the reader
// decodes them (without its stream-directory replacement).
std::string DecodedString(const std::string& raw);

// Copies in to out, handing every quoted string (outside comments) to sink
// and writing what it says in its place. Reads in large blocks and writes
// what stays as it was in pieces as large as the blocks. Bytes of a string
// still open at the end of the input are written as they were.
void CopyStreamStrings(FILE* in, FILE* out, StringSink& sink);

// LineReader.h: what the other side has sent so far, looked at without
// taking it, so that the game acts on a line only once its end has come.
//
// The client's ReceiveLineZ hands over what came of a line when its time per
// character runs out, just as it hands over a whole line; and a peer that
// keeps sending a character now and then holds it inside the call. The game
// therefore calls it only when a whole line is already waiting, with no
// time to wait, and never waits inside it. Game thread only.
#pragma once

#include <string>

namespace fourinarow {

struct Waiting {
  enum class Kind {
    Nothing,     // no byte waits
    Line,        // a whole line waits: ReceiveLine takes it without waiting
    PartOfLine,  // the start of a line, its end not yet come
    TooLong,     // more characters without an end than any line of the game may hold
    End,         // the other side has closed the connection (or it failed) after its last whole line
    EndMidLine,  // the connection ended in the middle of a line
  };
  Kind kind = Kind::Nothing;
  std::string part;  // PartOfLine, TooLong, EndMidLine: what came of the line
};

// Looks at the connection on fd without waiting. Line ends left alone at the
// front (the LF of a CR LF, empty lines) are taken out of the way; nothing
// else is read.
Waiting peekLine(int fd);

}  // namespace fourinarow

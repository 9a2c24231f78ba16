// LineReader.h: what the other side has sent so far, looked at without
// taking it, so that the game acts on a line only once its end has come;
// and whether the client has shut this side of the connection.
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
    End,         // the other side has closed the connection after its last whole line
    Failed,      // the connection failed (the other side reset it) after its last whole line
    EndMidLine,  // the connection ended in the middle of a line
  };
  Kind kind = Kind::Nothing;
  std::string part;  // PartOfLine, TooLong, EndMidLine: what came of the line
};

// Looks at the connection on fd without waiting. Line ends left alone at the
// front (the LF of a CR LF, empty lines) are taken out of the way; nothing
// else is read.
Waiting peekLine(int fd);

// This side's end of the connection. The client shuts the connection under
// the game when its program ends (as the other side's close never does on
// TCP), and this side then can send no more: a send of nothing fails. The
// other side's reset shuts this side as well, but is reported first, as a
// failure; after it the socket cannot tell the two apart. On a socketpair
// the other side's close shuts this side too.
enum class OwnSide {
  Open,    // this side may still send
  Shut,    // shut here: the client ends
  Failed,  // the other side has reset the connection
};

// Looks without waiting and sends nothing; takes the report of a reset,
// which only this answer gives then.
OwnSide lookAtOwnSide(int fd);

}  // namespace fourinarow

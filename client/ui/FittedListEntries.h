#pragma once
// List entries that fit their list's width: an entry too long for it ends in
// "…" (so a player's name, which comes first, stays readable), its full text
// shows as a tooltip, and the list never scrolls sideways. Screen readers
// still get the full text from the list itself. Window thread only.

class QListView;

namespace quorvil {

// Makes the list show its entries so; the list owns what this adds.
void FitEntriesToWidth(QListView* list);

}  // namespace quorvil

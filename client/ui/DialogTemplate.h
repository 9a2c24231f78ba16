#pragma once
// Dialog templates as the original program's resources hold them: controls
// with ids, texts, styles, and positions and sizes in dialog units (origin at
// the lower left). One horizontal unit is a quarter of the dialog font's
// average character width, one vertical unit an eighth of its height.
// Window thread only.

#include "client/core/window/DialogIds.h"

#include <QFont>
#include <QSize>

#include <cstdint>
#include <map>
#include <span>

class QWidget;

namespace quorvil {

enum class ControlKind { GroupBox, Text, EntryField, CheckBox, ListBox, MultiLineEdit, PushButton };

// The styles that change what a control shows or does here.
enum ControlStyle : uint32_t {
  kDisabled = 1u << 0,    // WS_DISABLED
  kDefault = 1u << 1,     // BS_DEFAULT
  kCentered = 1u << 2,    // DT_CENTER
  kWordBreak = 1u << 3,   // DT_WORDBREAK; on a check box: its text wraps too
  kAutoSize = 1u << 4,    // SS_AUTOSIZE, BS_AUTOSIZE: the size is the control's own
  kNoBorder = 1u << 5,    // BS_NOBORDER
  kTabStop = 1u << 6,     // WS_TABSTOP
  kHorizontalScroll = 1u << 7,  // MLS_HSCROLL: lines are not wrapped but scroll sideways
};

// The original's font names, each mapped to a face that reads well here.
enum class FontFace { Dialog, Helv10, Helv18BoldItalic, Courier8, WarpSans9, Arial8 };
// The original's colour indexes.
enum class ColorIndex { None, White, Black, DarkGray, Blue, DarkBlue };

struct ControlTemplate {
  ItemId id;
  ControlKind kind;
  const char* text;  // "~" marks the mnemonic
  uint32_t styles;
  int x, y, cx, cy;  // dialog units; the size is ignored with kAutoSize
  FontFace font = FontFace::Dialog;
  ColorIndex foreground = ColorIndex::None;
  ColorIndex background = ColorIndex::None;
};

struct DialogDefinition {
  ItemId id;
  const char* title;
  int cx, cy;  // dialog units
  std::span<const ControlTemplate> controls;
};

QFont FontFor(FontFace face);
QColor ColorFor(ColorIndex index);

// Pixels per dialog unit for the dialog font.
struct DialogUnits {
  double horizontal, vertical;
  static DialogUnits For(const QFont& font);
  QSize ToPixels(int cx, int cy) const;
};

// Creates the template's controls as children of dialog, sizes the dialog
// and places the controls where the template puts them. Returns them by id.
std::map<ItemId, QWidget*> BuildDialog(QWidget* dialog, const DialogDefinition& definition);

}  // namespace quorvil

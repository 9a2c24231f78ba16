#pragma once
// The client's icon, drawn rather than loaded. Window thread only.

#include <QIcon>

namespace quorvil {

QIcon AppIcon();

}  // namespace quorvil

#include "server/SessionLoop.h"

#include <gtest/gtest.h>

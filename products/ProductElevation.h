#pragma once

#include "modules/core/ElevatedSession.h"

/** The elevated session that product management hands the file operations it
    cannot do itself: the process-wide one, unless a test put another in its
    place. */
ElevatedSession& productsElevatedSession();

/** Replaces the session for tests; nullptr restores the process-wide one. */
void setProductsElevatedSession (ElevatedSession* session);

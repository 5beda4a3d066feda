/*
 * Hands product code its elevated session: the replacement a test set, otherwise the process-wide
 * instance.
 */
#include "ProductElevation.h"

#include <atomic>

namespace
{
    std::atomic<ElevatedSession*> replacement { nullptr };
}

ElevatedSession& productsElevatedSession()
{
    if (auto* s = replacement.load())
        return *s;
    return ElevatedSession::getInstance();
}

void setProductsElevatedSession (ElevatedSession* session)
{
    replacement = session;
}

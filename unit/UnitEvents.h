#pragma once

#include "profile/Conversation.h"
#include "transfer/UpgradeEvents.h"

// Everything one unit tells its front end, on the unit's thread: the transfer's events (stages,
// blocks, blocks sent again, the outcome) and the profile's steps as they start and end. A front
// end implements this one interface for a unit.
class IUnitEvents : public IUpgradeEvents, public IConversationObserver {};

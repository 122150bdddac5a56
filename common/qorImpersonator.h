// Runs a scope as another user: the calling thread takes the target's
// effective ids at construction and gets its own back at destruction. It
// must end on the thread that made it.
//
// A switch that fails never lets the work go on under the wrong identity:
// the constructor throws QordError (the thread keeps its own ids), and a
// failed switch back ends the process.
#pragma once

#include "common/posixUserContext.h"

class QorImpersonator {
public:
   // A null target changes nothing, now or at the end.
   explicit QorImpersonator(UserContext* target);
   ~QorImpersonator();
   QorImpersonator(const QorImpersonator&) = delete;
   QorImpersonator& operator=(const QorImpersonator&) = delete;

private:
   Fundix::Ref<UserContext> _saved;
};

// The exported layer's registration of threads (kept apart so that the access object can drop
// a thread that ends without releasing).
#pragma once

// Removes the calling thread from the registration lists, if it is there.
void forgetThreadRegistration();

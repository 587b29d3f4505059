/* A host routine installed through the typed cast: with the calling
   convention of the header it compiles; declared __stdcall (ROUTINE_TRAP)
   it must not, while the unchecked DEDO_AS_ROUTINE (UNCHECKED) lets even
   that through without a word. */
#include "dedofields.h"

#ifdef ROUTINE_TRAP
#define ROUTINE_CALL __stdcall
#else
#define ROUTINE_CALL DEDO_CALL
#endif

static int32_t ROUTINE_CALL OnChar(uint32_t ch, uintptr_t user1, uintptr_t user2) {
    (void)user1, (void)user2;
    return (int32_t)ch;
}

SoRoutine dedo_installed(void);
SoRoutine dedo_installed(void) {
#ifdef UNCHECKED
    return DEDO_AS_ROUTINE(OnChar);
#else
    return dedo_char_routine(OnChar);
#endif
}

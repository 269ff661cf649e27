// The front end's seam as the plain program answers it: its name, no
// crypto library, no password encryption.
#include "cli/seam.h"

// Its usage hint points to its own help, which lists only its own words.
const char cli_program_name[] = "tarvex-plain";

const char *cli_seam_crypto_version(void) { return nullptr; }

int cli_seam_decrypt_password(const char *, char *out, const char **)
{
    out[0] = 0;
    return 0;
}

int cli_seam_encrypt_password(const char *, int, int *) { return 0; }

// Credential preprocessing: the inputs written for people (a password, a private key text, the
// name of an environment variable) are folded into one form, a credential type and the secret
// bytes, before a credential is stored or used.
#pragma once

#include "utils/error.h"
#include "vault.vt.h"

namespace vault {

// Folds the input fields of `cred` into `secret`, in this order:
//   1. a non-empty private_key becomes the secret and is cleared; an undefined type becomes
//      private_key;
//   2. for an undefined or password type, a non-empty password becomes the secret and is
//      cleared; the type becomes password (other types keep their password where it is);
//   3. for the env type, the environment variable named by env (blanks around it trimmed)
//      becomes the secret and the type becomes password; env keeps its text.
// secret_id, user and private_key_path are never touched. Fails only in step 3, when env names
// no variable or the variable is unset or empty: the credential then keeps what steps 1 and 2 made.
utils::Error PreProcess(brastel::providers::v1::Credential& cred);

}  // namespace vault

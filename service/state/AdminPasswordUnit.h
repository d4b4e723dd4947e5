// The administrator password of Option.ini ([SysOption] Password), which the
// windows ask for before their settings and the browser console asks for at
// sign-in. Option.ini keeps it as typed, as it always has, or hashed as
// "pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>" (PBKDF2-HMAC-SHA256) so
// that whoever reads the file does not learn it.
#pragma once

#include <string>
#include <string_view>

// The hashed form's iterations: about 0.1 s on a front desk's PC, once per
// sign-in.
constexpr int AdminPasswordIterations = 200000;

// Whether the stored value is in the hashed form (else it is the password).
bool IsHashedAdminPassword(std::string_view stored);
// The hashed form of the password with a fresh random 16-byte salt.
std::string HashAdminPassword(std::string_view password,
                              int iterations = AdminPasswordIterations);
// Whether typed is the password that stored keeps, as typed or hashed; the
// one check of the windows and of the console. Compared in constant time;
// a hashed value that does not read (bad hex, iterations outside 1 to
// 10000000) matches nothing.
bool AdminPasswordMatches(std::string_view stored, std::string_view typed);

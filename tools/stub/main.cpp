/*
 * Prints where to run commands instead, then exits with status 1.
 */
#include <cstdio>

int main() {
    std::fputs("pelmar-pos: this build has no desktop window yet; use build/hostcall to run commands.\n",
               stderr);
    return 1;
}

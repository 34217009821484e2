#include <cstdio>

int main() {
    std::fprintf(stderr, "meridane-qiv: the signing server is not built yet\n");
    return 1;
}

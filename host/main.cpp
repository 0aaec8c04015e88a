#include "host/run_app.hpp"

int main(int argc, char** argv) { qs::run_app(argc, argv); }

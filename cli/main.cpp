/*
 * Hands the arguments to vyncli::Main, whose result is the exit code.
 */
#include "VynCli.h"

int main(int argc, char** argv)
{
    return vyncli::Main(argc, argv);
}

/* A module that only says who it is. */
__attribute__((visibility("default"))) const char* vyn_test_module_id(void)
{
    return VYN_TEST_MODULE_ID;
}

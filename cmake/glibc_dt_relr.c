/* The C library loads a program with packed relative relocations (DT_RELR)
 * only when the program asks for its version GLIBC_ABI_DT_RELR; newer
 * linkers add that request themselves, LLD 14 does not. A reference to the
 * symbol the C library defines at that version makes the linker record the
 * request. */
__asm__(".symver zyx_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
extern const char zyx_glibc_abi_dt_relr[];
__attribute__((used)) static const void* const zyx_glibc_abi_dt_relr_ref = zyx_glibc_abi_dt_relr;

# OpenSSL's own CMS check of the same package is the peer; the package is made by the openssl command.
find_package(OpenSSL REQUIRED)
target_link_libraries(bench_${name} PRIVATE OpenSSL::Crypto)

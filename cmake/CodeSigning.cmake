# Code signing in the build.
#
# Product: when a signing identity is configured (QP_SIGNING_KEY,
# QP_SIGNING_CERT, QP_SIGNING_CHAIN), qp_sign_component() signs a component
# after every link with that identity; with none configured it does nothing.
#
# Tests: a throwaway certificate authority is made once per build tree under
# ${QP_TEST_PKI_DIR}, and qp_sign_target() signs a target with one of its
# identities:
#   team            leaf of our team (OU = QP_SIGNING_TEAM_IDENTIFIER), both markers
#   other-team      the same chain, leaf OU = another team
#   no-marker       our team, but the leaf lacks the Developer ID leaf marker
#   unknown-anchor  our team and both markers, under an anchor nobody trusts
# Each identity is a directory holding key.pem, cert.pem and chain.pem; the
# anchor every build's tests trust is ${QP_TEST_PKI_DIR}/anchor.pem.

set(QP_SIGNING_KEY "" CACHE FILEPATH "Private key (PEM) that signs the product components")
set(QP_SIGNING_CERT "" CACHE FILEPATH "Leaf certificate (PEM) of the signing key")
set(QP_SIGNING_CHAIN "" CACHE FILEPATH "Intermediate certificate(s) (PEM) carried in signatures")

set(QP_HELPER_IDENTIFIER "${QP_APP_IDENTIFIER}.printer-helper")
set(QP_IPP_SERVER_IDENTIFIER "${QP_APP_IDENTIFIER}.ipp-server")
set(QP_PAM_MODULE_IDENTIFIER "${QP_APP_IDENTIFIER}.pam-transport")

set(QP_TEST_PKI_DIR ${CMAKE_BINARY_DIR}/test-pki)
set(QP_TEST_TRUST_ANCHOR ${QP_TEST_PKI_DIR}/anchor.pem)
set(QP_TEST_OTHER_TEAM_IDENTIFIER "QPOTHER000")

find_program(QP_OPENSSL openssl REQUIRED)

function(_qp_openssl)
  execute_process(COMMAND ${QP_OPENSSL} ${ARGN} WORKING_DIRECTORY ${QP_TEST_PKI_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed:\n${out}")
  endif()
endfunction()

# A P-256 key and a certificate for `subject`, issued by `issuer` (a prefix
# of <issuer>.pem/<issuer>.key), or self-signed when issuer is empty.
function(_qp_test_certificate name subject extensions issuer serial)
  set(cnf ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/test_pki.cnf)
  if(issuer STREQUAL "")
    _qp_openssl(req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
                -keyout ${name}.key -out ${name}.pem -days 7300 -subj ${subject}
                -set_serial ${serial} -config ${cnf} -extensions ${extensions})
  else()
    _qp_openssl(req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes
                -keyout ${name}.key -out ${name}.csr -subj ${subject} -config ${cnf})
    _qp_openssl(x509 -req -in ${name}.csr -CA ${issuer}.pem -CAkey ${issuer}.key
                -set_serial ${serial} -days 7300 -extfile ${cnf} -extensions ${extensions}
                -out ${name}.pem)
    file(REMOVE ${QP_TEST_PKI_DIR}/${name}.csr)
  endif()
endfunction()

# One identity directory: the leaf's key and certificate and its chain.
function(_qp_test_identity identity leaf intermediate)
  file(MAKE_DIRECTORY ${QP_TEST_PKI_DIR}/${identity})
  file(COPY_FILE ${QP_TEST_PKI_DIR}/${leaf}.key ${QP_TEST_PKI_DIR}/${identity}/key.pem)
  file(COPY_FILE ${QP_TEST_PKI_DIR}/${leaf}.pem ${QP_TEST_PKI_DIR}/${identity}/cert.pem)
  file(COPY_FILE ${QP_TEST_PKI_DIR}/${intermediate}.pem ${QP_TEST_PKI_DIR}/${identity}/chain.pem)
endfunction()

# Made once: every configure of the same tree keeps the same anchor, so the
# binaries that embed it are not rebuilt for nothing.
if(NOT EXISTS ${QP_TEST_PKI_DIR}/complete)
  file(REMOVE_RECURSE ${QP_TEST_PKI_DIR})
  file(MAKE_DIRECTORY ${QP_TEST_PKI_DIR})
  set(team ${QP_SIGNING_TEAM_IDENTIFIER})
  _qp_test_certificate(anchor "/O=Quillpost Test/CN=Quillpost Test Anchor" anchor "" 1)
  _qp_test_certificate(intermediate "/O=Quillpost Test/CN=Quillpost Test Developer ID CA"
                       intermediate anchor 2)
  _qp_test_certificate(team "/CN=Developer ID Application: Quillpost Test (${team})/OU=${team}/O=Quillpost Test"
                       leaf intermediate 3)
  _qp_test_certificate(other-team "/CN=Developer ID Application: Other (${QP_TEST_OTHER_TEAM_IDENTIFIER})/OU=${QP_TEST_OTHER_TEAM_IDENTIFIER}/O=Other"
                       leaf intermediate 4)
  _qp_test_certificate(no-marker "/CN=Quillpost Test Unmarked (${team})/OU=${team}/O=Quillpost Test"
                       leaf_unmarked intermediate 5)
  _qp_test_certificate(rogue-anchor "/O=Quillpost Test/CN=Quillpost Test Anchor" anchor "" 6)
  _qp_test_certificate(rogue-intermediate "/O=Quillpost Test/CN=Quillpost Test Developer ID CA"
                       intermediate rogue-anchor 7)
  _qp_test_certificate(rogue-leaf "/CN=Developer ID Application: Quillpost Test (${team})/OU=${team}/O=Quillpost Test"
                       leaf rogue-intermediate 8)
  _qp_test_identity(team team intermediate)
  _qp_test_identity(other-team other-team intermediate)
  _qp_test_identity(no-marker no-marker intermediate)
  _qp_test_identity(unknown-anchor rogue-leaf rogue-intermediate)
  file(TOUCH ${QP_TEST_PKI_DIR}/complete)
endif()

# qp_sign_target(<target> <identifier> [IDENTITY <test identity>]): signs the
# target's file after every link with a test identity (default "team").
function(qp_sign_target target identifier)
  cmake_parse_arguments(S "" "IDENTITY" "" ${ARGN})
  if(NOT S_IDENTITY)
    set(S_IDENTITY team)
  endif()
  set(dir ${QP_TEST_PKI_DIR}/${S_IDENTITY})
  if(NOT EXISTS ${dir}/cert.pem)
    message(FATAL_ERROR "qp_sign_target: no test identity '${S_IDENTITY}'")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND quillpost-codesign --key ${dir}/key.pem --cert ${dir}/cert.pem
            --chain ${dir}/chain.pem --identifier ${identifier} $<TARGET_FILE:${target}>
    VERBATIM)
  add_dependencies(${target} quillpost-codesign)
endfunction()

# qp_sign_component(<target> <identifier>): signs a product component with
# the configured identity, if there is one.
function(qp_sign_component target identifier)
  if(QP_SIGNING_KEY STREQUAL "" AND QP_SIGNING_CERT STREQUAL "")
    return()
  endif()
  if(QP_SIGNING_KEY STREQUAL "" OR QP_SIGNING_CERT STREQUAL "" OR QP_SIGNING_CHAIN STREQUAL "")
    message(FATAL_ERROR "Signing needs QP_SIGNING_KEY, QP_SIGNING_CERT and QP_SIGNING_CHAIN")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND quillpost-codesign --key ${QP_SIGNING_KEY} --cert ${QP_SIGNING_CERT}
            --chain ${QP_SIGNING_CHAIN} --identifier ${identifier} $<TARGET_FILE:${target}>
    VERBATIM)
  add_dependencies(${target} quillpost-codesign)
endfunction()

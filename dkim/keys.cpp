// The DKIM key registry: signing domains in an AVL tree ordered without
// regard to ASCII case, each with its keys newest first. A key is checked
// once, when it is added, and kept as its PEM text.
#include "dkim/dkim.h"

#include <cstdlib>
#include <cstring>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "support/str.h"

AvlNode *dkim_keys_root = nullptr;

const char dkim_error_nomem[] = "out of memory";

namespace {

DkimKeyDomain *domain_of(AvlNode *n) { return reinterpret_cast<DkimKeyDomain *>(reinterpret_cast<char *>(n) - offsetof(DkimKeyDomain, node)); }
const DkimKeyDomain *domain_of(const AvlNode *n) { return domain_of(const_cast<AvlNode *>(n)); }

// An encrypted key must fail at once rather than have the library ask for
// a pass phrase on the terminal.
int no_passphrase(char *, int, int, void *) { return -1; }

bool is_encrypted(const char *pem)
{
    return strstr(pem, "-----BEGIN ENCRYPTED PRIVATE KEY-----") || strstr(pem, "Proc-Type: 4,ENCRYPTED");
}

// The slot where domain is or belongs, and the node above it.
AvlNode **descend(AvlNode **root, const char *domain, AvlNode **parent)
{
    AvlNode **link = root;
    *parent = nullptr;
    while (*link) {
        int c = dkim_cmp_name_node(domain, *link);
        if (c == 0)
            break;
        *parent = *link;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    return link;
}

// A domain or selector goes into the signature field as it stands: only
// the characters of DNS labels (and "_", used in selectors) may be in it,
// in dot-separated labels that are not empty.
bool is_dns_name(const char *s, size_t max)
{
    size_t len = strlen(s);
    if (!len || len > max || s[0] == '.' || s[len - 1] == '.' || strstr(s, ".."))
        return false;
    for (const char *p = s; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '-' ||
              *p == '_' || *p == '.'))
            return false;
    return true;
}

} // namespace

int dkim_cmp_name_node(const char *domain, const AvlNode *node) { return str_casecmp(domain, domain_of(node)->domain); }

int dkim_cmp_nodes(const AvlNode *a, const AvlNode *b) { return str_casecmp(domain_of(a)->domain, domain_of(b)->domain); }

EVP_PKEY *dkim_key_read(const char *pem)
{
    BIO *bio = BIO_new_mem_buf(pem, -1);
    if (!bio)
        return nullptr;
    EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, no_passphrase, nullptr);
    BIO_free(bio);
    return key;
}

int dkim_key_type(const char *pem, const char **why)
{
    if (is_encrypted(pem)) {
        *why = "the key is encrypted (keys with a pass phrase are not supported)";
        return 0;
    }
    EVP_PKEY *key = dkim_key_read(pem);
    if (!key) {
        *why = "not a PEM private key";
        return 0;
    }
    int type = 0;
    *why = nullptr;
    switch (EVP_PKEY_base_id(key)) {
    case EVP_PKEY_RSA:
        type = DKIM_KEY_RSA;
        break;
    case EVP_PKEY_ED25519:
        type = DKIM_KEY_ED25519;
        break;
    default:
        *why = "not an RSA or Ed25519 private key";
    }
    // A signature must fit one header field of sane size.
    if (type && EVP_PKEY_size(key) > DKIM_SIGNATURE_MAX) {
        type = 0;
        *why = "the key is too large (RSA keys up to 8192 bits are supported)";
    }
    EVP_PKEY_free(key);
    return type;
}

DkimKeyDomain *dkim_keys_add(AvlNode **root, const char *domain, const char *selector, const char *pem,
                             const char **why)
{
    const char *ignored;
    if (!why)
        why = &ignored;
    if (!is_dns_name(domain, DKIM_DOMAIN_MAX) || !is_dns_name(selector, DKIM_SELECTOR_MAX)) {
        *why = "the domain or selector is not a DNS name (letters, digits, \"-\", \"_\", \".\"; a domain may "
               "also be internationalised)";
        return nullptr;
    }
    if (strlen(pem) > DKIM_KEY_TEXT_MAX) {
        *why = "the key file is too large";
        return nullptr;
    }
    int type = dkim_key_type(pem, why);
    if (!type)
        return nullptr;
    *why = dkim_error_nomem;

    AvlNode *parent;
    AvlNode **link = descend(root, domain, &parent);
    DkimKeyDomain *d;
    if (*link) {
        d = domain_of(*link);
    } else {
        d = static_cast<DkimKeyDomain *>(calloc(1, sizeof *d));
        if (!d)
            return nullptr;
        d->domain = strdup(domain);
        if (!d->domain) {
            free(d);
            return nullptr;
        }
        avl_link(&d->node, parent, link);
        avl_insert_fixup(root, &d->node);
    }

    DkimKeySelector *s = static_cast<DkimKeySelector *>(calloc(1, sizeof *s));
    if (!s)
        return nullptr;
    s->selector = strdup(selector);
    s->key_pem = strdup(pem);
    if (!s->selector || !s->key_pem) {
        free(s->selector);
        free(s->key_pem);
        free(s);
        return nullptr;
    }
    s->key_type = static_cast<uint8_t>(type);
    list_push_front(&d->selectors, &s->link);
    *why = nullptr;
    return d;
}

DkimKeyDomain *dkim_keys_find_domain(AvlNode *root, const char *domain)
{
    if (!domain)
        return nullptr;
    AvlNode *parent;
    AvlNode **link = descend(&root, domain, &parent);
    return *link ? domain_of(*link) : nullptr;
}

void dkim_keys_free(AvlNode **root)
{
    AvlNode *n = avl_first_postorder(*root);
    while (n) {
        AvlNode *parent = avl_parent(n);
        DkimKeyDomain *d = domain_of(n);
        n = avl_next_postorder(n, parent);
        ListLink *l = d->selectors;
        while (l) {
            DkimKeySelector *s = LIST_RECORD(l, DkimKeySelector, link);
            l = l->next;
            free(s->selector);
            free(s->key_pem);
            free(s);
        }
        free(d->domain);
        free(d);
    }
    *root = nullptr;
}

int dkim_alg_key_type(int alg)
{
    switch (alg) {
    case DKIM_ALG_RSA_SHA1:
    case DKIM_ALG_RSA_SHA256:
        return DKIM_KEY_RSA;
    case DKIM_ALG_ED25519_SHA256:
        return DKIM_KEY_ED25519;
    default:
        return 0;
    }
}

const DkimKeySelector *dkim_key_for(const DkimKeyDomain *d, int alg)
{
    int type = dkim_alg_key_type(alg);
    for (ListLink *l = d ? d->selectors : nullptr; l; l = l->next) {
        const DkimKeySelector *s = LIST_RECORD(l, DkimKeySelector, link);
        if (s->key_type == type)
            return s;
    }
    return nullptr;
}

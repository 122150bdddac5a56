-- The managed hosts of a sample management database, as the check tool's
-- host query reads them: QOR_ENTITY holds every inventory object with its
-- parent, QOR_HOST the connection data of each host (SOAP_PORT and
-- AUTHD_PORT included; hosts-noports.sql is the schema without them).
-- Only the columns the host query names are here. Addresses are loopback
-- addresses so a simulated host can serve them. The PASSWORD column holds
-- a host's stored password form; the samples hold the empty form.

CREATE TABLE QOR_ENTITY (
   ID INTEGER NOT NULL PRIMARY KEY,
   NAME VARCHAR(255),
   TYPE_ID INTEGER,
   PARENT_ID INTEGER
);

CREATE TABLE QOR_HOST (
   ID INTEGER NOT NULL PRIMARY KEY,
   DNS_NAME VARCHAR(255),
   IP_ADDRESS VARCHAR(255),
   USER_NAME VARCHAR(255),
   PASSWORD VARCHAR(1024),
   EXPECTED_SSL_THUMBPRINT VARCHAR(255),
   PRODUCT_FULLNAME VARCHAR(255),
   SOAP_PORT INTEGER,
   AUTHD_PORT INTEGER
);

-- Inventory: root folder > datacenter > cluster, hosts in the cluster and
-- one standalone host in the datacenter. Type ids: 1 folder, 2 datacenter,
-- 3 cluster, 4 host.
INSERT INTO QOR_ENTITY (ID, NAME, TYPE_ID, PARENT_ID) VALUES
   (1, 'Datacenters', 1, NULL),
   (2, 'Lab', 2, 1),
   (3, 'Cluster A', 3, 2),
   (10, 'host-01.lab.test', 4, 3),
   (11, 'host-02, rack 4', 4, 3),
   (12, 'host-03', 4, 2),
   (13, 'host-04 Zürich', 4, 3);

-- 10: every column set, the default ports written out
-- 11: a name with a comma, ports of its own above 1024
-- 12: DNS name, user, thumbprint, product and ports NULL
-- 13: a name beyond ASCII, only the SOAP port given
INSERT INTO QOR_HOST (ID, DNS_NAME, IP_ADDRESS, USER_NAME, PASSWORD, EXPECTED_SSL_THUMBPRINT, PRODUCT_FULLNAME, SOAP_PORT, AUTHD_PORT) VALUES
   (10, 'host-01.lab.test', '127.0.0.11', 'root', '', '5C:1B:8E:42:07:D3:9A:6F:10:C4:E2:77:B8:35:A9:0D:62:F1:4E:C8', 'Tamsic Host 6.7.0 build-1000010', 443, 902),
   (11, 'host-02.lab.test', '127.0.0.12', 'root', '', '9E:04:D7:21:6A:B3:58:EF:C0:13:7D:92:4A:E6:08:BB:31:5F:C9:70', 'Tamsic Host 6.7.0 build-1000010', 10443, 10902),
   (12, NULL, '127.0.0.13', NULL, NULL, NULL, NULL, NULL, NULL),
   (13, 'host-04.lab.test', '127.0.0.14', 'admin', '', 'A1:66:0F:3C:D8:95:2E:7B:E4:49:B0:1D:86:C2:5A:F3:07:68:9D:E1', 'Tamsic Host 7.0.3 build-2000003', 10443, NULL);

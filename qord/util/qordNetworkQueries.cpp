// Named queries of distributed switches and their ports, IP pools, the property bulletin,
// events and the database server itself.
#include "qord/util/qordDbQueryRows.h"

// Supplies a fixed table of SQL texts, each found under a name and given either as one statement
// for all database types or as separate Oracle, mssql and PostgreSQL statements. A null column
// means the row holds no text of that kind; some rows, such as ResetAllPortReservation, pair the
// general text with an mssql one that adds a lock hint. Others, such as querySchemaName, have text
// for mssql alone, so a name being present does not mean there is a statement for the database in
// use. Nothing is executed here, and the question marks are values to bind by position.
std::span<const QordDbQueryRow> QordDbQueries_NetworkRows() {
   // name, all types, oracle, mssql, PostgreSQL
   static constexpr QordDbQueryRow kRows[] = {
      {"FindUplinkPortInfoInDB",
       "SELECT DVPORT_KEY, NAME, HOST_ID FROM QOR_DVPORT WHERE DVS_ID = ? AND IS_UPLINK = 1",
       nullptr, nullptr, nullptr},
      {"FindFreePortgroupPorts",
       "select t1.DVPORT_KEY from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on "
       "t1.DVS_ID = t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVPORTGROUP_ID = ? and "
       "t2.CONNECTEE is NULL", nullptr, nullptr, nullptr},
      {"FindSingleFreePortgroupPort",
       nullptr,
       "select t1.DVPORT_KEY from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on "
       "t1.DVS_ID = t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVPORTGROUP_ID = ? and "
       "t1.HOST_ID = 0 and t2.CONNECTEE is NULL and ROWNUM <= 1",
       "select TOP 1 t1.DVPORT_KEY from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on "
       "t1.DVS_ID = t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVPORTGROUP_ID = ? and "
       "t1.HOST_ID = 0 and t2.CONNECTEE is NULL",
       "select t1.DVPORT_KEY from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on "
       "t1.DVS_ID = t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVPORTGROUP_ID = ? and "
       "t1.HOST_ID = 0 and t2.CONNECTEE is NULL LIMIT 1"},
      {"FindNumFreePortsInAutoExpandedDvpg",
       "select count(*) from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on t1.DVS_ID "
       "= t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVPORTGROUP_ID = ? and "
       "t2.CONNECTEE is NULL", nullptr, nullptr, nullptr},
      {"FindConnectedPortgroupPorts",
       "SELECT DVPORT_KEY, CONNECTEE FROM QOR_DVPORT WHERE DVPORTGROUP_ID = ? AND CONNECTEE IS "
       "NOT NULL", nullptr, nullptr, nullptr},
      {"FindFreeStandalonePorts",
       "select t1.DVPORT_KEY from QOR_DVPORT_MEMBERSHIP t1 left outer join QOR_DVPORT t2 on "
       "t1.DVS_ID = t2.DVS_ID and t1.DVPORT_KEY = t2.DVPORT_KEY where t1.DVS_ID = ? and "
       "t1.DVPORTGROUP_ID is NULL and t2.CONNECTEE is NULL", nullptr, nullptr, nullptr},
      {"FindConnectedPortsInDvs",
       "SELECT DVPORT_KEY, CONNECTEE FROM QOR_DVPORT WHERE DVS_ID = ? AND CONNECTEE IS NOT NULL",
       nullptr, nullptr, nullptr},
      {"FindConnectedUplinkPortsInDvs",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND IS_UPLINK = 1 AND CONNECTEE IS NOT "
       "NULL", nullptr, nullptr, nullptr},
      {"CountConnectedUplinkPortsInDvs",
       "SELECT COUNT(*) FROM QOR_DVPORT WHERE DVS_ID = ? AND IS_UPLINK = 1 AND CONNECTEE IS NOT "
       "NULL", nullptr, nullptr, nullptr},
      {"FindRunningPortsInDvs",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND RUNNING = 1", nullptr, nullptr,
       nullptr},
      {"FindRunningPortsInDvpg",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVPORTGROUP_ID = ? AND RUNNING = 1", nullptr,
       nullptr, nullptr},
      {"FindPortsOfConnecteeTypeInDvs",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND CONNECTEE_TYPE = ?", nullptr,
       nullptr, nullptr},
      {"FindPortsOnHost",
       "SELECT DVS_ID, DVPORT_KEY FROM QOR_DVPORT_MEMBERSHIP WHERE HOST_ID = ?", nullptr, nullptr,
       nullptr},
      {"FindReservedPortsAndPortsOnHost",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND (RESERVED = 1 OR HOST_ID = ?)",
       nullptr, nullptr, nullptr},
      {"FindReservedPorts",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND RESERVED = 1", nullptr, nullptr,
       nullptr},
      {"ResetAllPortReservation",
       "UPDATE QOR_DVPORT SET RESERVED = 0 WHERE DVS_ID = ?", nullptr,
       "UPDATE QOR_DVPORT WITH (ROWLOCK) SET RESERVED = 0 WHERE DVS_ID = ?", nullptr},
      {"GetPortgroupPorts",
       "SELECT DVPORT_KEY FROM QOR_DVPORT_MEMBERSHIP WHERE DVPORTGROUP_ID = ?", nullptr, nullptr,
       nullptr},
      {"GetDvsPortNumber",
       "SELECT COUNT(*) FROM QOR_DVPORT_MEMBERSHIP WHERE DVS_ID = ?", nullptr, nullptr, nullptr},
      {"GetDvportgroupPortNumber",
       "SELECT COUNT(*) FROM QOR_DVPORT_MEMBERSHIP WHERE DVPORTGROUP_ID = ?", nullptr, nullptr,
       nullptr},
      {"GetPvlanIds",
       "SELECT PRIMARY_VLAN_ID, SECONDARY_VLAN_ID, PVLAN_TYPE FROM QOR_DVS_PVLAN WHERE DVS_ID = ?",
       nullptr, nullptr, nullptr},
      {"FindUplinkPortByNameInDvs",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVS_ID = ? AND IS_UPLINK = 1 AND NAME = ?",
       nullptr, nullptr, nullptr},
      {"FindVmConnectedPortInPortgroup",
       "SELECT DVPORT_KEY FROM QOR_DVPORT WHERE DVPORTGROUP_ID = ? AND CONNECTEE = ?", nullptr,
       nullptr, nullptr},
      {"FindPortgroupThatHasPortsOnHost",
       "SELECT DISTINCT DVPORTGROUP_ID FROM QOR_DVPORT_MEMBERSHIP WHERE DVS_ID = ? AND HOST_ID = ?",
       nullptr, nullptr, nullptr},
      {"FindPortgroupThatHasPortsOnHosts",
       "SELECT DISTINCT DVPORTGROUP_ID FROM QOR_DVPORT_MEMBERSHIP WHERE DVS_ID = ? AND HOST_ID <> "
       "0", nullptr, nullptr, nullptr},
      {"FindDvsConnectionOnHost",
       nullptr,
       "SELECT /*+ NO_USE_MERGE ( T1 T2 ) */ T1.DVS_ID, T1.DVPORT_KEY FROM QOR_DVPORT T1, "
       "QOR_DVPORT_MEMBERSHIP T2 WHERE T1.DVS_ID = T2.DVS_ID AND T1.DVPORT_KEY = T2.DVPORT_KEY "
       "AND T2.HOST_ID = ? AND T1.CONNECTEE IS NOT NULL",
       "SELECT T1.DVS_ID, T1.DVPORT_KEY FROM QOR_DVPORT T1 WITH (NOLOCK), QOR_DVPORT_MEMBERSHIP "
       "T2 WITH (NOLOCK) WHERE T1.DVS_ID = T2.DVS_ID AND T1.DVPORT_KEY = T2.DVPORT_KEY AND "
       "T2.HOST_ID = ? AND T1.CONNECTEE IS NOT NULL",
       "SELECT T1.DVS_ID, T1.DVPORT_KEY FROM QOR_DVPORT T1, QOR_DVPORT_MEMBERSHIP T2 WHERE "
       "T1.DVS_ID = T2.DVS_ID AND T1.DVPORT_KEY = T2.DVPORT_KEY AND T2.HOST_ID = ? AND "
       "T1.CONNECTEE IS NOT NULL"},
      {"FindDvsByUuid",
       "select ID from QOR_DVS where UUID = ?", nullptr, nullptr, nullptr},
      {"FindDvsByName",
       "select ID from QOR_DVS where NAME = ?", nullptr, nullptr, nullptr},
      {"FindDvsByExtensionKey",
       "select ID from QOR_DVS where EXTENSION_KEY = ?", nullptr, nullptr, nullptr},
      {"FindEntitiesAssociatedWithNrp",
       "SELECT ENTITY_ID FROM QOR_DVS_NRP_ASSOC WHERE DVS_ID = ? AND NRP_KEY = ?", nullptr,
       nullptr, nullptr},
      {"FindDvpgsAssociatedWithVmVnicRP",
       "SELECT ID FROM QOR_DVPORTGROUP WHERE DVS_ID = ? AND VM_VNIC_RP_KEY = ?", nullptr, nullptr,
       nullptr},
      {"FindNrpKeyCount",
       "SELECT COUNT(*) FROM QOR_DVS_NRP WHERE DVS_ID = ? AND NRP_KEY = ?", nullptr, nullptr,
       nullptr},
      {"GetVlanIdReferredInDvs1",
       "SELECT DISTINCT VLAN_ID FROM QOR_DVPORTGROUP WHERE DVS_ID = ? AND VLAN_ID = ?", nullptr,
       nullptr, nullptr},
      {"GetVlanIdReferredInDvs2",
       "SELECT DISTINCT VLAN_ID FROM QOR_DVPORT WHERE DVS_ID = ? AND VLAN_ID = ?", nullptr,
       nullptr, nullptr},
      {"GetDvpgAndPortVlanInDvs",
       "SELECT DVPORTGROUP_ID, DVPORT_KEY, VLAN_ID FROM QOR_DVPORT WHERE DVS_ID = ? AND VLAN_TYPE "
       "= 'vlan'", nullptr, nullptr, nullptr},
      {"GetDvpgAndPortTrunkVlanInDvs",
       "SELECT DVPORTGROUP_ID, DVPORT_KEY, VLAN_START, VLAN_END FROM QOR_DVPORT_TRUNK_VLAN WHERE "
       "DVS_ID = ?", nullptr, nullptr, nullptr},
      {"GetTrunkVlanInDvs",
       "SELECT DISTINCT VLAN_START, VLAN_END FROM QOR_DVPORT_TRUNK_VLAN WHERE DVS_ID = ?",
       nullptr, nullptr, nullptr},
      {"GetIPHashPolicyReferredInDvs",
       "SELECT COUNT(*) FROM QOR_DVPORTGROUP WHERE DVS_ID = ? AND TEAMING_POLICY = "
       "'loadbalance_ip'", nullptr, nullptr, nullptr},
      {"FetchDvsHosts",
       "SELECT HOST_ID FROM QOR_DVS_HOST WHERE DVS_ID = ?", nullptr, nullptr, nullptr},
      {"FetchDvpgPorts",
       "SELECT DVPORT_KEY, CONNECTEE FROM QOR_DVPORT WHERE DVPORTGROUP_ID = ?", nullptr, nullptr,
       nullptr},
      {"FetchOutOfSyncData",
       "SELECT HOST_ID, OUT_OF_SYNC_TIME FROM QOR_DVS_HOST WHERE DVS_ID = ? AND OUT_OF_SYNC = 1",
       nullptr, nullptr, nullptr},
      {"AddOpaqueData",
       "INSERT INTO QOR_DVS_OPAQUE_DATA (DVS_ID, SELECTION_KEY, DATA_KEY, DATA_VALUE) VALUES (?, "
       "?, ?, ?)", nullptr, nullptr, nullptr},
      {"FetchOpaqueData",
       "SELECT DATA_KEY, DATA_VALUE FROM QOR_DVS_OPAQUE_DATA WHERE DVS_ID = ? AND SELECTION_KEY = "
       "?", nullptr, nullptr, nullptr},
      {"RemoveOpaqueData",
       "DELETE FROM QOR_DVS_OPAQUE_DATA WHERE DVS_ID = ? AND SELECTION_KEY = ?", nullptr,
       "DELETE FROM QOR_DVS_OPAQUE_DATA WITH (ROWLOCK) WHERE DVS_ID = ? AND SELECTION_KEY = ?",
       nullptr},
      {"DeleteIpPoolAssociations",
       "DELETE FROM QOR_IP_POOL_ASSOC WHERE POOL_ID = ?", nullptr, nullptr, nullptr},
      {"DeleteIpPool",
       "DELETE FROM QOR_IP_POOL WHERE ID = ?", nullptr, nullptr, nullptr},
      {"LookupAssociatedIpPool",
       "SELECT POOL_ID FROM QOR_IP_POOL_ASSOC WHERE NETWORK_ID = ?", nullptr, nullptr, nullptr},
      {"LookupAllIpPoolNames",
       "SELECT NAME FROM QOR_IP_POOL WHERE DATACENTER_ID = ?", nullptr, nullptr, nullptr},
      {"LookupIpPoolAllocations",
       "SELECT IP_ADDRESS, OBJECT_ID, ALLOCATION_ID FROM QOR_IP_POOL_ALLOCATION WHERE POOL_ID = ? "
       "AND EXTENSION_KEY = ?", nullptr, nullptr, nullptr},
      {"DeleteIpPoolAllocation",
       "DELETE FROM QOR_IP_POOL_ALLOCATION WHERE POOL_ID = ? AND EXTENSION_KEY = ? AND "
       "ALLOCATION_ID = ?", nullptr, nullptr, nullptr},
      {"DeleteIpPoolAllocationsByExtension",
       "DELETE FROM QOR_IP_POOL_ALLOCATION WHERE EXTENSION_KEY = ?", nullptr, nullptr, nullptr},
      {"QueryMaxGenNumberBulletin",
       "SELECT MAX(GEN_NUMBER) FROM QOR_PROPERTY_BULLETIN", nullptr, nullptr, nullptr},
      {"QueryInitalObjectSetBulletin",
       "SELECT DISTINCT OBJECT_TYPE, OBJECT_MOID FROM QOR_PROPERTY_BULLETIN WHERE GEN_NUMBER <= ?",
       nullptr, nullptr, nullptr},
      {"GetBulletin",
       "SELECT OBJECT_TYPE, OBJECT_MOID, PROPERTY_PATH, GEN_NUMBER, OPERATION_TYPE, "
       "PROPERTY_VALUE FROM QOR_PROPERTY_BULLETIN WHERE GEN_NUMBER > ? ORDER BY GEN_NUMBER",
       nullptr, nullptr, nullptr},
      {"GetBulletinFilter",
       "SELECT OBJECT_TYPE, OBJECT_MOID, PROPERTY_PATH, GEN_NUMBER, OPERATION_TYPE, "
       "PROPERTY_VALUE FROM QOR_PROPERTY_BULLETIN WHERE GEN_NUMBER > ? AND OBJECT_TYPE = ? ORDER "
       "BY GEN_NUMBER", nullptr, nullptr, nullptr},
      {"UpdateOrInsertIntoBulletin",
       nullptr,
       "MERGE INTO QOR_PROPERTY_BULLETIN tm USING (select ? OBJECT_TYPE, ? OBJECT_MOID, ? "
       "PROPERTY_PATH from dual) src ON (tm.OBJECT_TYPE = src.OBJECT_TYPE AND tm.OBJECT_MOID = "
       "src.OBJECT_MOID AND tm.PROPERTY_PATH = src.PROPERTY_PATH) WHEN MATCHED THEN UPDATE SET "
       "tm.GEN_NUMBER = ?, tm.OPERATION_TYPE = ?, tm.PROPERTY_VALUE = ? WHERE tm.OBJECT_TYPE = ? "
       "AND tm.OBJECT_MOID = ? AND tm.PROPERTY_PATH = ? WHEN NOT MATCHED THEN INSERT "
       "(OBJECT_TYPE, OBJECT_MOID, PROPERTY_PATH, GEN_NUMBER, OPERATION_TYPE, PROPERTY_VALUE) "
       "VALUES (?, ?, ?, ?, ?, ?)",
       "IF EXISTS(SELECT 1 FROM QOR_PROPERTY_BULLETIN WHERE OBJECT_TYPE=? AND OBJECT_MOID=? AND "
       "PROPERTY_PATH=?) UPDATE QOR_PROPERTY_BULLETIN WITH (ROWLOCK) SET GEN_NUMBER=?, "
       "OPERATION_TYPE=?, PROPERTY_VALUE=? WHERE OBJECT_TYPE=? AND OBJECT_MOID=? AND "
       "PROPERTY_PATH=? ELSE INSERT INTO QOR_PROPERTY_BULLETIN WITH (ROWLOCK) (OBJECT_TYPE, "
       "OBJECT_MOID, PROPERTY_PATH, GEN_NUMBER, OPERATION_TYPE, PROPERTY_VALUE) VALUES (?, ?, ?, "
       "?, ?, ?)",
       "INSERT INTO QOR_DUAL (DUMMY) SELECT 1 FROM  QOR_PROPERTY_BULLETIN WHERE 1 = 0 AND "
       "OBJECT_TYPE=? AND OBJECT_MOID=? AND PROPERTY_PATH=?; UPDATE QOR_PROPERTY_BULLETIN SET "
       "GEN_NUMBER=?, OPERATION_TYPE=?, PROPERTY_VALUE=? WHERE OBJECT_TYPE=? AND OBJECT_MOID=? "
       "AND PROPERTY_PATH=?; INSERT INTO QOR_PROPERTY_BULLETIN (OBJECT_TYPE, OBJECT_MOID, "
       "PROPERTY_PATH, GEN_NUMBER, OPERATION_TYPE, PROPERTY_VALUE) VALUES (?, ?, ?, ?, ?, ?) ON "
       "CONFLICT DO NOTHING;"},
      {"upsertLastEvent",
       nullptr,
       "MERGE INTO QOR_ENTITY_LAST_EVENT le USING (SELECT ? ENTITY_ID, ? LAST_EVENT_ID, ? "
       "EVENT_TYPE FROM DUAL) src ON (le.ENTITY_ID = src.ENTITY_ID) WHEN MATCHED THEN UPDATE SET "
       "le.LAST_EVENT_ID = src.LAST_EVENT_ID, le.EVENT_TYPE = src.EVENT_TYPE WHEN NOT MATCHED "
       "THEN INSERT (ENTITY_ID, LAST_EVENT_ID, EVENT_TYPE) VALUES (src.ENTITY_ID, "
       "src.LAST_EVENT_ID, src.EVENT_TYPE)",
       "{ call upsert_last_event_proc(?, ?, ?) }",
       "BEGIN; select upsert_last_event_proc(?, ?, ?); END;"},
      {"doEventTaskCleanup",
       nullptr,
       "BEGIN cleanup_events_tasks_proc(); END;",
       "cleanup_events_tasks_proc",
       "BEGIN; select cleanup_events_tasks_proc(); END;"},
      {"getDBEdition",
       nullptr,
       "SELECT count(1) from v$version WHERE banner like '%Express Edition%'",
       "SELECT serverproperty('Edition')", nullptr},
      {"spaceStatus",
       nullptr,
       "SELECT SUM(bytes) / 1048576 FROM user_segments",
       "SELECT SUM(CAST(size AS BIGINT)) * 8 / 1024 FROM sys.database_files WHERE type = 0",
       nullptr},
      {"querySchemaName",
       nullptr, nullptr,
       "select schema_name()", nullptr},
      {"FindSchemaName",
       nullptr, nullptr,
       "select schema_name()", nullptr},
      {"spaceStatus2008R1",
       nullptr, nullptr,
       "SELECT SUM(CAST(reserved_page_count AS BIGINT)) * 8 / 1024 FROM sys.dm_db_partition_stats",
       nullptr},
      {"freeSpaceFromTempTable",
       nullptr, nullptr,
       "SELECT RTRIM(Drive) Drive, MBfree from #tbl_xp_fixeddrives;", nullptr},
      {"SQLServerVersion",
       nullptr, nullptr,
       "SELECT SERVERPROPERTY('ProductVersion')", nullptr},
   };
   // The span points into the static array, so it stays valid after the return and its length
   // follows the rows. Variants of one name need the same marker order, because binding is by
   // position. UpdateOrInsertIntoBulletin shows this: each variant takes 15 values, 3 to match the
   // key, 3 new values, 3 for the key again and 6 to insert. PostgreSQL keeps that count through a
   // first INSERT whose 1 = 0 condition adds no row but uses up the first 3 markers; its UPDATE
   // then changes an existing row, and ON CONFLICT DO NOTHING lets the last INSERT pass over it.
   return kRows;
}
